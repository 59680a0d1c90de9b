// What a render is asked for, by any front end, as plain records. The value
// syntaxes are in values.h, the controls in control_table.h; nothing here
// knows the module: ranges are checked later against what the module
// declares (see controls.h).
//
// A new option of `render` is a row in requestOptions() (request_options.cpp)
// and a field below; the room it concerns reads the field. A new control
// of the effect is a row in control_table.h: its option, --key name and the
// preview's parameter follow from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "renderer/base/errors.h"
#include "renderer/base/limits.h"
#include "renderer/request/encoding.h"
#include "renderer/request/values.h"
#include "refhost/refhost.h"

namespace vantorelle {

constexpr int kMaxMotionSamples = 256;  // renders per motion-blurred frame

struct RenderOptions {
    std::string input;  // empty: the built-in test card
    std::string output;
    std::vector<ControlSetting> settings;  // in command-line order
    bool highQuality = true;
    std::optional<refhost::Depth> depth;  // unset: the input's own depth
    int downsample = 1;
    RationalScale pixelAspect{1, 1};
    std::optional<Rect> region;  // frame pixels (an EXR's display window), inside the layer
    std::optional<FrameList> frames;
    int threads = 0;  // 0: all cores
    int framesInFlight = kDefaultFramesInFlight;
    bool legacyRender = false;
    std::string modulePath;  // empty: beside the executable
    ProgressMode progress = ProgressMode::Auto;
    int64_t maxImagePixels = kDefaultMaxImagePixels;
    bool stats = false;           // per-frame read/render/write times and peak memory on stderr
    bool literalNames = false;    // INPUT and -o hold no frame-number fields
    bool overwriteInput = false;  // an output may be one of the inputs (else refused)
    bool noClobber = false;       // refuse, before rendering, when any output file exists
    bool dryRun = false;          // say what would be written, render nothing
    bool quiet = false;           // errors only: no warnings, notes or progress
    bool verbose = false;         // say what is read and written

    // Frames of a sequence that are not on disk.
    MissingFrames missing = MissingFrames::Error;

    // The output file's data type, compression and tiles (checked against the format when the render is planned).
    FileEncoding encoding;

    // What a pipeline hands over: metadata (renderer/images/metadata.h), channels
    // and colour spaces (their rows close the option table).
    std::vector<std::string> attribs;       // --attrib NAME=VALUE, in order
    std::vector<std::string> eraseAttribs;  // --erase-attrib REGEX, in order
    std::string commandLine;                // the command as typed, for the output's history
    bool alpha = false;                     // --alpha: write alpha where the input has none
    bool colourOnly = false;                // --colour-only: leave the input's passes out
    std::string colorConfig, inColorspace, outColorspace, workingSpace;  // renderer/images/colour_spaces.h

    // The warp as maps (renderer/job/warp_maps.h); either may stand in for -o.
    std::string stMap;
    std::string uvOffset;
    bool stMapOriginTop = false;
    // Motion blur (refhost/motion_blur.h): 0 for none, else renders per frame.
    int motionBlur = 0;
    std::optional<int> shutterHundredths;  // 1/100 degree; unset: 180 degrees
    std::optional<ShutterOffset> shutterOffset;

    // Movies (renderer/movies/): a movie output's codec and rate factor, the rate
    // of a movie made from stills or a sequence, its audio.
    std::string codec;                 // empty: the container's default
    int crf = -1;                      // -1: the codec's default
    std::optional<RationalScale> fps;  // unset: 24/1 (a movie input keeps its own)
    bool noAudio = false;
    bool pixelAspectGiven = false;  // else a movie's sample aspect is the pixel aspect
};

struct InfoOptions {
    std::string modulePath;
};

// What `vantorelle preview` is asked for (its rows: previewOptions(),
// request_options.h).
struct PreviewRequest {
    std::string input;       // empty: the built-in test card
    int port = 0;            // 0: any free port
    std::string modulePath;  // empty: beside the program
    int threads = 0;         // 0: all cores
    int64_t maxImagePixels = kDefaultMaxImagePixels;
};

}  // namespace vantorelle
