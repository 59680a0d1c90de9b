#include "cli/render_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "cli/frame_stats.h"
#include "cli/module_file.h"
#include "cli/testcard.h"

namespace vantorelle {
namespace fs = std::filesystem;
using refhost::Depth;

namespace {

// The frames asked for; else those of the input sequence found on disk; else frame 1.
FrameRange framesToRender(const RenderOptions& o, const FramePattern& input) {
    if (o.frames) return *o.frames;
    if (!input.isSequence) return {1, 1, 1};
    auto found = findFramesOnDisk(input);
    if (!found)
        throw Failure(
            fmt::format("no frames of the sequence '{}' were found; check the name or give --frames", input.path));
    return *found;
}

void checkOutput(const FramePattern& output, const FrameRange& frames) {
    if (frames.count() > 1 && !output.isSequence)
        throw UsageError(
            fmt::format("-o: '{}' has no frame-number field, but {} frames are to be rendered; "
                        "write for example name.####.png",
                        output.path, frames.count()));
    checkOutputFolder(output.fileFor(frames.first));
}

// Every frame of a sequence is there, readable and of the first one's size.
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
            layer = {info.width, info.height, info.depth, info.halfFloat};
        } else if (info.width != layer.width || info.height != layer.height) {
            throw Failure(
                fmt::format("frame {} ('{}') is {} x {}, but frame {} is {} x {}; every frame of a "
                            "sequence must have the same size",
                            frame, file, info.width, info.height, frames.first, layer.width, layer.height));
        }
    }
    return layer;
}

// The layer: a still (the test card or one file), read now, or a checked sequence.
void readLayer(const RenderOptions& o, RenderPlan& plan) {
    if (plan.input.path.empty()) {
        plan.still = makeTestCard(o.depth.value_or(Depth::U8));
        plan.layer = {plan.still->width(), plan.still->height(), plan.still->depth(), false};
    } else if (!plan.input.isSequence) {
        ImageFileInfo info;
        const auto readStart = FrameStats::Clock::now();
        // Read straight into the render depth: the file's own depth is never held beside it.
        plan.still = readImage(plan.input.path, o.maxImagePixels, &info, o.depth);
        plan.stillReadMs = FrameStats::msSince(readStart);
        plan.layer = {plan.still->width(), plan.still->height(), info.depth, info.halfFloat};
    } else {
        plan.layer = probeSequence(plan.input, plan.frames, o.maxImagePixels);
    }
}

void checkAgainstLayer(const RenderOptions& o, const Layer& layer) {
    if (o.region) {
        const Rect& r = *o.region;
        if (r.left < 0 || r.top < 0 || r.right > layer.width || r.bottom > layer.height)
            throw UsageError(
                fmt::format("--region: {},{},{},{} reaches outside the layer, which is {} x {} "
                            "(0,0,{},{})",
                            r.left, r.top, r.right, r.bottom, layer.width, layer.height, layer.width, layer.height));
    }
    if (o.downsample > std::min(layer.width, layer.height))
        throw UsageError(fmt::format("--downsample: {} is more than the layer's {} x {} pixels can be divided by",
                                     o.downsample, layer.width, layer.height));
}

}  // namespace

FramePlan planFrames(const RenderOptions& o, const Layer& layer, const OutputFormat& format) {
    FramePlan plan;
    const Depth depth = o.depth.value_or(layer.depth);
    plan.render.quality = o.highQuality ? kQualityHigh : kQualityLow;
    plan.render.depth = depth;
    plan.render.downsampleX = plan.render.downsampleY = o.downsample;
    plan.render.pixelAspect = o.pixelAspect;
    plan.render.region = o.region;
    plan.render.legacyRender = o.legacyRender;
    plan.write.pixel = filePixelFor(format, depth, layer.half);
    plan.write.frameWidth = (layer.width + o.downsample - 1) / o.downsample;
    plan.write.frameHeight = (layer.height + o.downsample - 1) / o.downsample;
    return plan;
}

RenderPlan makeRenderPlan(const RenderOptions& o, const fs::path& programDir, const std::atomic<bool>* cancel) {
    RenderPlan plan;
    if (!o.input.empty()) plan.input = parseFramePattern(o.input, "INPUT");
    plan.output = parseFramePattern(o.output, "-o");
    const OutputFormat format = outputFormatFor(plan.output.path);
    plan.frames = framesToRender(o, plan.input);
    checkOutput(plan.output, plan.frames);

    plan.module = loadModule(locateModule(o.modulePath, programDir));
    plan.controls = resolveSettings(o.settings, plan.module->info());
    if (cancel && cancel->load()) throw Interrupted();

    readLayer(o, plan);
    checkAgainstLayer(o, plan.layer);
    plan.maxImagePixels = o.maxImagePixels;
    plan.framesInFlight = o.framesInFlight;
    plan.frame = planFrames(o, plan.layer, format);
    return plan;
}

}  // namespace vantorelle
