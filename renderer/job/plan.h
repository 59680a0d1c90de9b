// A render command worked out and checked before its first frame: the file
// names, the frames, the module and its control values, the layer, the
// host's settings and the file request. Every check that can refuse the
// command runs while the plan is made, so a refused command writes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "renderer/images/colour_spaces.h"
#include "renderer/job/layer.h"
#include "renderer/request/controls.h"
#include "renderer/images/metadata.h"
#include "renderer/images/image_file.h"
#include "renderer/images/reader.h"
#include "renderer/images/writer.h"
#include "renderer/formats/still_formats.h"
#include "renderer/request/options.h"
#include "renderer/frames/sequence.h"
#include "renderer/job/warp_maps.h"
#include "refhost/motion_blur.h"
#include "refhost/refhost.h"

namespace vantorelle {

namespace movies {
class MovieSource;
class MovieSink;
}  // namespace movies

// How each frame is rendered and written.
struct FramePlan {
    std::vector<ResolvedSetting> controls;  // positions in layer pixels, for the parameter store
    refhost::RenderSettings render;         // quality, depth (the options', else the layer's), downsample, ...
    WriteRequest write;                     // the frame at render resolution; a region's frames add their place
    int dataX = 0, dataY = 0;               // the layer's corner in the frame at render resolution
    const ImageFormat* format = nullptr;    // the output's
    MetadataRequest metadata;               // --attrib, --erase-attrib and the history, checked against it
    OutputChannels channels;                // the output's (also in write.channels)
    std::vector<std::string> warnings;      // passes left out, said before the first frame
    std::shared_ptr<const ColourConversion> colour;  // null: pixels as the files hold them
    std::optional<refhost::Shutter> motionBlur;      // unset: one render per frame
};

// The frame plan for `layer` as `o` asks, with `controls` as resolved from
// o.settings, written as `format`: every position (knots, the region) moved
// from the frame's coordinates into the layer's pixels, here only. The
// preview renders through this too. Throws UsageError for a knot the host
// cannot address once moved. o.encoding is taken as checked against the
// format (makeRenderPlan checks it before anything is read).
FramePlan planFrames(const RenderOptions& o, const std::vector<ResolvedSetting>& controls, const Layer& layer,
                     const ImageFormat& format);

// Throws UsageError for a region reaching outside the layer, or a downsample
// factor the layer's size cannot take. The Python module checks arrays by it.
void checkAgainstLayer(const RenderOptions& o, const Layer& layer);

// What a frame is written with, given where its output lies (in render
// resolution layer pixels) and the attributes its input carried.
WriteRequest frameWriteRequest(const FramePlan& plan, const Rect& outputRect,
                               const OIIO::ParamValueList& inputAttributes);

// The size of the frames the host renders and their files hold: the layer,
// or the region, at 1/downsample.
void renderedSize(const RenderOptions& o, const Layer& layer, int& width, int& height);

struct RenderPlan {
    FramePattern input;  // no path: the built-in test card
    FramePattern output;
    FrameList frames;  // the output's frames, in order (without those skipped as missing)
    // Frames of the sequence not on disk, with --missing hold or black: the
    // frame read in their place, or none for transparent black.
    std::map<int, std::optional<int>> standIns;
    std::vector<std::string> notes;  // what became of missing frames, reported before rendering
    std::unique_ptr<refhost::Module> module;
    Layer layer;
    std::optional<refhost::Image> still;      // the test card or a single input file, read once (as read)
    double stillReadMs = 0;                   // counts in the first frame's read time
    OIIO::ParamValueList stillAttributes;     // the still input's metadata
    std::vector<refhost::Image> stillPasses;  // its passes, in groups (readPassGroups)
    int64_t maxImagePixels = 0;               // for a sequence's frames, read as they render
    int framesInFlight = 1;                   // frames read, rendered and written at once
    FramePlan frame;
    // The warp as maps: beside the image, or instead of it (no -o).
    bool writeImage = true;
    std::optional<WarpMapPlan> maps;
    // A movie input is read, and a movie output written, frame by frame in
    // the order of the range (renderer/movies/stream.h).
    std::shared_ptr<movies::MovieSource> movieInput;
    std::shared_ptr<movies::MovieSink> movieOutput;
    // --dry-run: the plan stops once the names and frames are checked and the
    // module has checked the controls; nothing is read beyond that.
    bool dryRun = false;
};

// Every file a plan writes, as the option that names it and its name
// (a pattern for numbered frames): -o, --st-map, --uv-offset.
struct PlannedOutput {
    const char* option;
    FramePattern pattern;
};
std::vector<PlannedOutput> plannedOutputs(const RenderPlan& plan);

// What a dry run prints: a line per frame with the files it writes ("frame
// 12: out.0012.png, st.0012.exr"); a movie's frames, then the movie.
std::vector<std::string> plannedWrites(const RenderPlan& plan);

// Steps of makeRenderPlan (plan_missing.cpp, plan_outputs.cpp).
// A sequence's frames not on disk, as --missing asks: refused (before
// anything is written), skipped, held or rendered black.
void resolveMissingFrames(const RenderOptions& o, RenderPlan& plan);
// Every output against every input, after links and `..` are resolved: one
// that is an input is refused unless --overwrite-input.
void checkOutputsAreNotInputs(const RenderOptions& o, const RenderPlan& plan);
// --no-clobber: no output file may exist.
void checkNoClobber(const RenderOptions& o, const RenderPlan& plan);

// Throws UsageError or Failure for whatever would refuse the command, or
// Interrupted when `cancel` became true meanwhile. The default module is
// looked for in programDir.
RenderPlan makeRenderPlan(const RenderOptions& o, const std::filesystem::path& programDir,
                          const std::atomic<bool>* cancel);

}  // namespace vantorelle
