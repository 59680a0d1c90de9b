// A render command worked out and checked before its first frame: the file
// names, the frames, the module and its control values, the layer, the
// host's settings and the file request. Every check that can refuse the
// command runs while the plan is made, so a refused command writes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "cli/controls.h"
#include "cli/imageio.h"
#include "cli/options.h"
#include "cli/sequence.h"
#include "refhost/refhost.h"

namespace vantorelle {

namespace video {
class MovieSource;
class MovieSink;
}  // namespace video

// What the effect renders on: the layer's size and depth, whether the input
// file stores half floats, and where the layer lies in the frame. The layer
// is the file's data window; positions are given in the frame's coordinates
// (its display window).
struct Layer {
    int width = 0, height = 0;
    refhost::Depth depth = refhost::Depth::U8;
    bool half = false;
    ImageWindows windows;
    bool alpha = false;  // the input has an alpha channel
};

// How each frame is rendered and written.
struct FramePlan {
    std::vector<ResolvedSetting> controls;  // positions in layer pixels, for the parameter store
    refhost::RenderSettings render;         // quality, depth (the options', else the layer's), downsample, ...
    WriteRequest write;                     // the frame at render resolution; a region's frames add their place
    int dataX = 0, dataY = 0;               // the layer's corner in the frame at render resolution
};

// The frame plan for `layer` as `o` asks, with `controls` as resolved from
// o.settings, written as `format`: every position (knots, the region) moved
// from the frame's coordinates into the layer's pixels, here only. The
// preview renders through this too. Throws UsageError for a knot the host
// cannot address once moved.
FramePlan planFrames(const RenderOptions& o, const std::vector<ResolvedSetting>& controls, const Layer& layer,
                     const OutputFormat& format);

// What a frame is written with, given where its output lies (in render
// resolution layer pixels).
WriteRequest frameWriteRequest(const FramePlan& plan, const Rect& outputRect);

struct RenderPlan {
    FramePattern input;  // no path: the built-in test card
    FramePattern output;
    FrameRange frames;
    std::unique_ptr<refhost::Module> module;
    Layer layer;
    std::optional<refhost::Image> still;  // the test card or a single input file, read once
    double stillReadMs = 0;               // counts in the first frame's read time
    int64_t maxImagePixels = 0;           // for a sequence's frames, read as they render
    int framesInFlight = 1;               // frames read, rendered and written at once
    FramePlan frame;
    // A movie input is read, and a movie output written, frame by frame in
    // the order of the range (cli/video/movie_stream.h).
    std::shared_ptr<video::MovieSource> movieInput;
    std::shared_ptr<video::MovieSink> movieOutput;
};

// Throws UsageError or Failure for whatever would refuse the command, or
// Interrupted when `cancel` became true meanwhile. The default module is
// looked for in programDir.
RenderPlan makeRenderPlan(const RenderOptions& o, const std::filesystem::path& programDir,
                          const std::atomic<bool>* cancel);

}  // namespace vantorelle
