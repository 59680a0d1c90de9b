/*
 * Takes a render from the host's worlds to the renderer of the right depth. smartRender fetches
 * the input and output worlds, stores them in the context and, unless the request is empty, calls
 * dispatchRender, which chooses by pixel format. outputPixelFormat finds that format and keeps it
 * in the context, so a later call need not ask again.
 */
#include "render/render_entry.h"

#include "render/render_flow.h"

namespace vant {

HostError smartRender(RenderContext& context, SmartRenderExtra* extra) {
    const InData& in = *context.inData;
    EffectWorld* input = nullptr;
    EffectWorld* output = nullptr;

    if (const HostError err = extra->cb->checkout_layer_pixels(in.effect_ref, INPUT_CHECKOUT_ID, &input);
        err != kErrNone)
        return err;
    if (const HostError err = extra->cb->checkout_output(in.effect_ref, &output); err != kErrNone) return err;
    if (input == nullptr || output == nullptr) return kErrNone;

    // Stored before dispatch: outputPixelFormat needs outputWorld, and a non-null smartExtra is
    // what makes renderFlow take the worlds' origins into account.
    context.outputWorld = output;
    context.inputWorld = input;
    context.smartExtra = extra;

    // An empty request: clear the whole output to transparent black.
    if (rectIsEmpty(extra->input->output_request.rect)) {
        return in.utils->fill(in.effect_ref, nullptr, nullptr, output);
    }
    if (input->width > 0 && input->height > 0 && output->width > 0 && output->height > 0) {
        return dispatchRender(context);
    }
    return kErrNone;
}

HostError dispatchRender(RenderContext& context) {
    const uint32_t format = outputPixelFormat(context);
    if (format == kPixelFormatArgb128) return RenderFlowFloat(context);
    if (format == kPixelFormatArgb64) return RenderFlow16(context);
    if (format == kPixelFormatArgb32) return RenderFlow8(context);
    return kErrBadCallbackParam;
}

uint32_t outputPixelFormat(RenderContext& context) {
    if (context.pixelFormat != kPixelFormatInvalid) return context.pixelFormat;
    if (context.outputWorld == nullptr) return kPixelFormatInvalid;

    // Asked directly through the basic suite and held only for this question,
    // by an owner that gives it back on every way out.
    struct WorldSuiteLoan {
        const BasicSuite& basic;
        const void* suite = nullptr;
        ~WorldSuiteLoan() {
            if (suite != nullptr) basic.release_suite(kWorldSuiteName, kWorldSuiteVersion2);
        }
    } loan{*context.inData->basic_suite};

    // A refusal leads to the deep-flag fallback below instead of failing the render.
    const HostError err = loan.basic.acquire_suite(kWorldSuiteName, kWorldSuiteVersion2, &loan.suite);
    const auto* world = static_cast<const WorldSuite2*>(loan.suite);
    if (err == kErrNone && world != nullptr && world->get_pixel_format != nullptr) {
        // The format itself carries a failure: for an unknown depth getPixelFormat writes
        // kPixelFormatInvalid, which dispatchRender turns into kErrBadCallbackParam.
        world->get_pixel_format(context.outputWorld, &context.pixelFormat);
    } else {
        // A host that cannot say: its deep flag tells 16 bits from 8.
        context.pixelFormat =
            (context.outputWorld->flags & kWorldFlagDeep) != 0 ? kPixelFormatArgb64 : kPixelFormatArgb32;
    }
    return context.pixelFormat;
}

}  // namespace vant
