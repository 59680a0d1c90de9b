/*
 * Turns the parsed options into a RenderPlan, settling names, frames, module, layer and output
 * before any frame is rendered. makeRenderPlan runs the steps in order, and later ones read the
 * plan fields that earlier ones filled. Two coordinate systems meet here: the user's regions and
 * knots are in the frame's, while the host works in the layer's, whose corner is the data
 * window's. planFrames subtracts that corner on the way in, and frameWriteRequest adds it back, at
 * render resolution, on the way out.
 */
#include "cli/render_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "cli/frame_stats.h"
#include "cli/module_file.h"
#include "cli/testcard.h"
#include "cli/video/movie_plan.h"
#include "cli/video/movie_stream.h"

namespace vantorelle {
namespace fs = std::filesystem;
using refhost::Depth;

namespace {

// Integer division truncates toward zero, so negatives are rounded by hand: -5 / 2 gives -((5 + 1)
// / 2) = -3, not -2. The 64-bit argument lets the lowest 32-bit value be negated without overflow;
// d must be positive.
int32_t floorDiv(int64_t v, int d) { return static_cast<int32_t>(v >= 0 ? v / d : -((-v + d - 1) / d)); }
// Rounding up is rounding the negated value down: 5 / 2 gives -floorDiv(-5, 2) = 3.
int32_t ceilDiv(int64_t v, int d) { return -floorDiv(-v, d); }

// A frame rectangle at 1/d: left and top rounded down, right and bottom up,
// as the host rounds a region's edges.
Rect divided(const Rect& r, int d) {
    // At d = 2, {-5, 0, 5, 3} becomes {-3, 0, 3, 2}, so pixels only partly covered at an edge are
    // kept.
    return {floorDiv(r.left, d), floorDiv(r.top, d), ceilDiv(r.right, d), ceilDiv(r.bottom, d)};
}

// The frames asked for; else those of the input sequence found on disk; else frame 1.
FrameRange framesToRender(const RenderOptions& o, const FramePattern& input) {
    // An explicit range wins without a look at the disk; for a sequence, probeSequence finds the
    // missing files later. With a still input it renders the same picture once per frame.
    if (o.frames) return *o.frames;
    if (!input.isSequence) return {1, 1, 1};
    auto found = findFramesOnDisk(input);
    if (!found)
        throw Failure(fmt::format(
            "no frames of the sequence '{}' were found, and no file of that name; check the name or give --frames",
            input.path));
    return *found;
}

void checkOutput(const RenderOptions& o, const FramePattern& output, const FrameRange& frames) {
    if (frames.count() > 1 && !output.isSequence && !isMovieOutput(output.path))
        throw UsageError(fmt::format("-o: '{}' has no frame-number field{}, but {} frames are to be rendered; "
                                     "write for example name.####.png",
                                     output.path, o.literalNames ? " (--literal-names)" : "", frames.count()));
    checkOutputFolder(output.fileFor(frames.first));
    // The last frame rendered need not be the range's end: 1-10x4 gives frames 1, 5 and 9, and
    // count() - 1 = 2 leads to 9.
    checkOutputFolder(output.fileFor(frames.frameAt(frames.count() - 1)));  // a longer number, a longer name
}

std::string windowsText(const ImageWindows& w, int width, int height) {
    return fmt::format("the data window {} in the display window {}", regionText(w.data(width, height)),
                       regionText(w.display));
}

// Every frame of a sequence is there, readable, and of the first one's size and windows.
Layer probeSequence(const FramePattern& input, const FrameRange& frames, int64_t maxImagePixels) {
    Layer layer;
    for (int i = 0; i < frames.count(); ++i) {
        const int frame = frames.frameAt(i);
        const std::string file = input.fileFor(frame);
        std::error_code ec;
        if (!fs::exists(file, ec)) throw Failure(fmt::format("frame {} of the sequence is missing: '{}'", frame, file));
        ImageFileInfo info;
        try {
            info = probeImage(file, maxImagePixels);
        } catch (const Failure& e) {
            throw Failure(fmt::format("frame {}: {}", frame, e.what()));
        }
        if (i == 0) {
            // The first frame describes the whole sequence. Only size and windows are compared
            // after this, so a later frame may differ in depth or alpha without an error.
            layer = {info.width, info.height, info.depth, info.halfFloat, info.windows, info.hasAlpha};
        } else if (info.width != layer.width || info.height != layer.height) {
            throw Failure(
                fmt::format("frame {} ('{}') is {} x {}, but frame {} is {} x {}; every frame of a "
                            "sequence must have the same size",
                            frame, file, info.width, info.height, frames.first, layer.width, layer.height));
        } else if (info.windows != layer.windows) {
            // One parameter store serves every frame, so knots given in the
            // frame's coordinates need the layer in one place throughout.
            throw Failure(fmt::format(
                "frame {} ('{}') has {}, but frame {} has {}; every frame of a sequence must have the same data and "
                "display windows",
                frame, file, windowsText(info.windows, info.width, info.height), frames.first,
                windowsText(layer.windows, layer.width, layer.height)));
        }
    }
    return layer;
}

// The layer: a still (the test card or one file), read now, or a checked sequence.
void readLayer(const RenderOptions& o, RenderPlan& plan) {
    if (plan.input.path.empty()) {
        // With no file to take a depth from, the card is made in the requested depth, or else in 8
        // bits.
        plan.still = makeTestCard(o.depth.value_or(Depth::U8));
        plan.layer = {plan.still->width(), plan.still->height(), plan.still->depth(), false,
                      plainWindows(plan.still->width(), plan.still->height())};
    } else if (!plan.input.isSequence) {
        ImageFileInfo info;
        const auto readStart = FrameStats::Clock::now();
        // Read straight into the render depth: the file's own depth is never held beside it.
        plan.still = readImage(plan.input.path, o.maxImagePixels, &info, o.depth);
        plan.stillReadMs = FrameStats::msSince(readStart);
        // The depth comes from the file's info, not from the still, which may already be in the
        // requested depth. planFrames falls back on it only when no depth was asked for.
        plan.layer = {plan.still->width(), plan.still->height(), info.depth,
                      info.halfFloat,      info.windows,         info.hasAlpha};
    } else {
        // Frames are only probed here, and plan.still stays unset.
        plan.layer = probeSequence(plan.input, plan.frames, o.maxImagePixels);
    }
}

// A region is in the frame's coordinates and lies inside the layer (the
// data window): beyond it there are no pixels to render.
void checkAgainstLayer(const RenderOptions& o, const Layer& layer) {
    if (o.region) {
        const Rect& r = *o.region;
        const Rect data = layer.windows.data(layer.width, layer.height);
        const std::string where = layer.windows.plain(layer.width, layer.height)
                                      ? regionText(data)
                                      : regionText(data) + ", its data window in the display window's coordinates";
        // Right and bottom are exclusive, so a region may end exactly on the data window's edge:
        // 0,0,1920,1080 fits a layer of that size.
        if (r.left < data.left || r.top < data.top || r.right > data.right || r.bottom > data.bottom)
            throw UsageError(fmt::format("--region: {} reaches outside the layer, which is {} x {} ({})", regionText(r),
                                         layer.width, layer.height, where));
    }
    if (o.downsample > std::min(layer.width, layer.height))
        throw UsageError(fmt::format("--downsample: {} is more than the layer's {} x {} pixels can be divided by",
                                     o.downsample, layer.width, layer.height));
}

// The frame and the layer's place in it at render resolution (1/d); the
// output keeps them when the layer is not the whole frame.
void placeInFrame(FramePlan& plan, const Layer& layer, int d) {
    const ImageWindows& windows = layer.windows;
    const Rect frame = divided(windows.display, d);
    plan.write.frameX = frame.left;
    plan.write.frameY = frame.top;
    plan.write.frameWidth = frame.right - frame.left;
    plan.write.frameHeight = frame.bottom - frame.top;
    // Rounded down like the frame's left and top, so both share one 1/d grid. frameWriteRequest
    // adds these to the host's rectangle.
    plan.dataX = floorDiv(windows.x, d);
    plan.dataY = floorDiv(windows.y, d);
    // A plain layer fills its frame and leaves placement unset. Otherwise the size is rounded up
    // by itself and added to the rounded corner: a layer 10 wide at x = 5, halved, spans 2 to 2 +
    // 5 = 7.
    if (!windows.plain(layer.width, layer.height))
        plan.write.placement =
            Rect{plan.dataX, plan.dataY, plan.dataX + ceilDiv(layer.width, d), plan.dataY + ceilDiv(layer.height, d)};
}

}  // namespace

FramePlan planFrames(const RenderOptions& o, const std::vector<ResolvedSetting>& controls, const Layer& layer,
                     const OutputFormat& format) {
    FramePlan plan;
    const ImageWindows& windows = layer.windows;
    plan.controls = inLayerPixels(controls, windows.x, windows.y);
    const Depth depth = o.depth.value_or(layer.depth);
    plan.render.quality = o.highQuality ? kQualityHigh : kQualityLow;
    plan.render.depth = depth;
    plan.render.downsampleX = plan.render.downsampleY = o.downsample;
    plan.render.pixelAspect = o.pixelAspect;
    if (o.region) {
        const Rect& r = *o.region;
        // With the data window's corner at 100,50, the region 150,60,250,160 becomes 50,10,150,110
        // in layer pixels. It stays at full resolution; the downsample factor is passed
        // separately.
        plan.render.region = Rect{r.left - windows.x, r.top - windows.y, r.right - windows.x, r.bottom - windows.y};
    }
    plan.render.legacyRender = o.legacyRender;
    plan.write.pixel = filePixelFor(format, depth, layer.half);
    placeInFrame(plan, layer, o.downsample);
    return plan;
}

WriteRequest frameWriteRequest(const FramePlan& plan, const Rect& outputRect) {
    WriteRequest request = plan.write;
    // Without a region the placement from placeInFrame stands. With one, the rendered rectangle is
    // moved from layer to frame coordinates: for a corner at 100,50 and d = 2, dataX and dataY are
    // 50 and 25, so 25,5,75,55 lands at 75,30,125,80.
    if (plan.render.region)
        request.placement = Rect{outputRect.left + plan.dataX, outputRect.top + plan.dataY,
                                 outputRect.right + plan.dataX, outputRect.bottom + plan.dataY};
    return request;
}

// The size of the frames the host renders: the layer, or the region, at 1/d.
static void renderedSize(const RenderOptions& o, const Layer& layer, int& width, int& height) {
    const Rect r = divided(o.region.value_or(layer.windows.data(layer.width, layer.height)), o.downsample);
    width = r.right - r.left;
    height = r.bottom - r.top;
}

RenderPlan makeRenderPlan(const RenderOptions& given, const fs::path& programDir, const std::atomic<bool>* cancel) {
    RenderPlan plan;
    // A copy, because a movie input replaces the pixel aspect below, and planFrames must see the
    // new value.
    RenderOptions o = given;
    // An empty input leaves plan.input.path empty, which readLayer takes as the request for the
    // test card.
    if (!o.input.empty()) plan.input = inputPattern(o.input, o.literalNames);
    const bool movieIn = isMovieInput(plan.input), movieOut = isMovieOutput(o.output);
    checkMovieOptions(o, movieOut);
    if (movieIn) {
        openMovieInput(o, plan);
        o.pixelAspect = moviePixelAspect(o, plan);
    }
    plan.output = movieOut ? literalName(o.output)
                           : outputPattern(o.output, o.frames || plan.input.isSequence || movieIn, o.literalNames);
    const OutputFormat format = outputFormatFor(plan.output.path);
    plan.frames = movieIn ? movieFrames(o, plan) : framesToRender(o, plan.input);
    // Naming mistakes are reported here, before the module is loaded and the images are read.
    checkOutput(o, plan.output, plan.frames);

    plan.module = loadModule(locateModule(o.modulePath, programDir));
    // Control names and values can only be interpreted against the module's declarations, so this
    // has to follow loadModule.
    const std::vector<ResolvedSetting> controls = resolveSettings(o.settings, plan.module->info());
    // The one look at the flag in this function, before the images are read; a null cancel means
    // there is nothing to watch.
    if (cancel && cancel->load()) throw Interrupted();

    // For a movie the steps above must already have filled plan.layer, since the checks and
    // planFrames below depend on it.
    if (!movieIn) readLayer(o, plan);
    checkAgainstLayer(o, plan.layer);
    plan.maxImagePixels = o.maxImagePixels;
    plan.framesInFlight = o.framesInFlight;
    plan.frame = planFrames(o, controls, plan.layer, format);
    if (movieOut) {
        // Opened last: the movie needs its frame size up front, which takes the layer, and by now
        // the options have passed the checks above.
        int width = 0, height = 0;
        renderedSize(o, plan.layer, width, height);
        openMovieOutput(o, plan, width, height);
    }
    return plan;
}

}  // namespace vantorelle
