#include "python/src/effect.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "cli/controls.h"
#include "cli/frame_schedule.h"  // codeMeaning
#include "cli/imageio.h"
#include "cli/module_file.h"
#include "cli/render_plan.h"

namespace vantorelle::python {
namespace fs = std::filesystem;
using refhost::Depth;

RenderOptions parseRenderArgs(const std::vector<std::string>& args) {
    // The renderer's parser wants an output; an array render writes none.
    std::vector<const char*> argv{"vantorelle", "render", "-o", "array.png"};
    for (const auto& a : args) argv.push_back(a.c_str());
    ParsedCommand command = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (command.kind != ParsedCommand::Render) throw UsageError("the options ask for no render");
    return command.render;
}

RenderOptions parseRenderCommand(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"vantorelle", "render"};
    for (const auto& a : args) argv.push_back(a.c_str());
    ParsedCommand command = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (command.kind != ParsedCommand::Render) throw UsageError("the options ask for no render");
    return command.render;
}

Effect::Effect(const std::string& module, const fs::path& defaultDir)
    : module_(loadModule(locateModule(module, defaultDir))), defaultDir_(defaultDir) {}

refhost::Host& Effect::host(int threads) {
    std::lock_guard lock(hostsMutex_);
    auto& slot = hosts_[threads];
    if (!slot) {
        slot = std::make_unique<refhost::Host>(*module_, threads);
        if (interrupted_) slot->interrupt();
    }
    return *slot;
}

void Effect::interrupt() {
    std::lock_guard lock(hostsMutex_);
    interrupted_ = true;
    for (auto& [threads, h] : hosts_) h->interrupt();
}

void Effect::clearInterrupt() {
    std::lock_guard lock(hostsMutex_);
    interrupted_ = false;
    for (auto& [threads, h] : hosts_) h->clearInterrupt();
}

void Effect::checkCode(const refhost::RenderResult& result, int frame) {
    if (result.code == kErrNone) return;
    if (interrupted_ || result.code == kErrInterruptCancel) throw Interrupted();
    throw EffectFailure(fmt::format("frame {}: the effect failed with error code {}{}", frame, result.code,
                                    codeMeaning(result.code)),
                        result.code);
}

namespace {

Layer arrayLayer(const StridedPixels& in) {
    return {in.width, in.height, in.depth, false, plainWindows(in.width, in.height)};
}

int ceilDiv(int v, int d) { return (v + d - 1) / d; }

}  // namespace

Effect::Size Effect::resultSize(const StridedPixels& in, const RenderOptions& o) const {
    checkAgainstLayer(o, arrayLayer(in));
    return {ceilDiv(in.width, o.downsample), ceilDiv(in.height, o.downsample)};
}

void Effect::renderArray(const StridedPixels& in, const RenderOptions& o, int frame, const StridedPixels& out) {
    const Layer layer = arrayLayer(in);
    checkAgainstLayer(o, layer);
    const FramePlan plan = planFrames(o, resolveSettings(o.settings, info()), layer, OutputFormat{"png", true});
    refhost::ParamStore params(info(), in.width, in.height);
    applySettings(plan.controls, params);

    const refhost::Image source = imageFromPixels(in);
    refhost::RenderResult result = host(o.threads).render(source, params, frame, plan.render);
    checkCode(result, frame);
    const refhost::Image back =
        result.output.depth() == in.depth ? std::move(result.output) : refhost::convertDepth(result.output, in.depth);
    pixelsFromImage(back, result.outputRect.left, result.outputRect.top, out);
}

std::vector<FrameWritten> Effect::renderFiles(RenderOptions o, const std::optional<std::vector<int>>& frames) {
    o.modulePath = module_->path().string();
    if (frames) {
        if (frames->empty()) return {};
        // Planned at the first frame; every other one is read and checked as it comes.
        o.frames = FrameRange{frames->front(), frames->front(), 1};
    }
    RenderPlan plan = makeRenderPlan(o, defaultDir_, &interrupted_);
    std::vector<int> toRender;
    if (frames) {
        toRender = *frames;
    } else {
        for (int i = 0; i < plan.frames.count(); ++i) toRender.push_back(plan.frames.frameAt(i));
    }
    if (toRender.size() > 1 && !plan.output.isSequence)
        throw UsageError(
            fmt::format("output: '{}' has no frame-number field, but {} frames are to be rendered; "
                        "write for example name.####.png",
                        plan.output.path, toRender.size()));
    refhost::ParamStore params(plan.module->info(), plan.layer.width, plan.layer.height);
    applySettings(plan.frame.controls, params);
    refhost::Host& h = host(o.threads);

    std::vector<FrameWritten> written;
    for (const int frame : toRender) {
        if (frame < 0 || frame > kMaxFrameNumber)
            throw UsageError(fmt::format("frames: {} is outside 0 to {}", frame, kMaxFrameNumber));
        const auto start = std::chrono::steady_clock::now();
        std::optional<refhost::Image> read;
        if (!plan.still) {
            const std::string file = plan.input.fileFor(frame);
            std::error_code ec;
            if (!fs::exists(file, ec))
                throw Failure(fmt::format("frame {} of the sequence is missing: '{}'", frame, file));
            ImageFileInfo fileInfo;
            try {
                read = readImage(file, plan.maxImagePixels, &fileInfo, plan.frame.render.depth);
            } catch (const Failure& e) {
                throw Failure(fmt::format("frame {}: {}", frame, e.what()));
            }
            if (read->width() != plan.layer.width || read->height() != plan.layer.height ||
                fileInfo.windows != plan.layer.windows)
                throw Failure(fmt::format("frame {} ('{}') is not of the size and windows of frame {}", frame, file,
                                          toRender.front()));
        }
        const refhost::RenderResult result = h.render(read ? *read : *plan.still, params, frame, plan.frame.render);
        checkCode(result, frame);
        const std::string target = plan.output.fileFor(frame);
        writeImageAtomic(target, result.output, frameWriteRequest(plan.frame, result.outputRect), &interrupted_);
        written.push_back(
            {frame, target, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
    }
    return written;
}

}  // namespace vantorelle::python
