#include "renderer/job/render_frame.h"

#include <fmt/format.h>

namespace vantorelle {

std::string codeMeaning(HostError code) {
    switch (code) {
        case kErrInterruptCancel: return " (interrupted)";
        case kErrOutOfMemory: return " (out of memory)";
        case kErrInternalStructDamaged: return " (internal structure damaged)";
        case kErrBadCallbackParam: return " (bad callback parameter)";
        default: return "";
    }
}

std::string effectFailedText(int frame, HostError code, std::string_view onWhat) {
    return fmt::format("frame {}: the effect failed{} with error code {}{}", frame, onWhat, code, codeMeaning(code));
}

void HostFrameRenderer::stopIfInterrupted() const {
    if ((cancel_ && cancel_->load()) || host_.interrupted()) throw Interrupted();
}

refhost::RenderResult HostFrameRenderer::renderOne(const refhost::Image& source, int frame,
                                                   const refhost::RenderSettings& settings, bool reportRows) const {
    const std::optional<refhost::Shutter>& blur = plan_.frame.motionBlur;
    if (reportRows) {
        const auto rows = [this](const refhost::FrameProgress& p) { progress_.rows(p); };
        return blur ? refhost::renderMotionBlurred(host_, source, params_, frame, *blur, settings, rows)
                    : host_.render(source, params_, frame, settings, rows);
    }
    return blur ? refhost::renderMotionBlurred(host_, source, params_, frame, *blur, settings)
                : host_.render(source, params_, frame, settings);
}

void HostFrameRenderer::render(Frame& frame) {
    if (frame.input) {
        frame.output = renderOne(*frame.input, frame.number, plan_.frame.render, true);
        if (frame.output.code != kErrNone) {
            stopIfInterrupted();
            throw ModuleFailed(effectFailedText(frame.number, frame.output.code), frame.output.code);
        }
        renderPasses(frame);
    }
    if (plan_.maps) renderRamp(frame);
}

// The passes warped with the frame's field: each group as the colour of a
// float image whose alpha is full, so that no alpha weights them. Blurred
// over the same shutter as the colour (their alpha is full, so the mean is
// plain).
void HostFrameRenderer::renderPasses(Frame& frame) const {
    if (!frame.passGroups) return;
    refhost::RenderSettings settings = plan_.frame.render;
    settings.depth = refhost::Depth::F32;
    for (const refhost::Image& group : *frame.passGroups) {
        if (cancel_ && cancel_->load()) throw Interrupted();
        refhost::RenderResult result = renderOne(group, frame.number, settings, false);
        if (result.code != kErrNone) {
            stopIfInterrupted();
            throw Failure(effectFailedText(frame.number, result.code, " on the render passes"));
        }
        frame.passes.push_back(std::move(result.output));
    }
}

// The warp maps' ramp (renderer/job/warp_maps.h), at their own settings and without motion blur.
void HostFrameRenderer::renderRamp(Frame& frame) const {
    frame.ramp = host_.render(plan_.maps->ramp, params_, frame.number, plan_.maps->render);
    if (frame.ramp->code == kErrNone) return;
    stopIfInterrupted();
    throw Failure(effectFailedText(frame.number, frame.ramp->code));
}

}  // namespace vantorelle
