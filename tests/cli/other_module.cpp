// Modules that the renderer must refuse or report: one that exports both
// entry points but registers something other than an effect; (with
// VANT_NO_ENTRY_POINTS) a shared library that exports neither; and (with
// VANT_FAILING_EFFECT) an effect that sets itself up and then fails every
// render with the host's bad-parameter code.
#include <cstring>

#include "host/entry.h"

#if defined(VANT_FAILING_EFFECT)
extern "C" {

__attribute__((visibility("default"))) HostError MainEntry(int32_t command, InData* in, OutData* out,
                                                           ParamDef*[], EffectWorld*, void* extra) {
    switch (command) {
        case kCmdAbout:
            std::strcpy(out->return_msg, "Fails on purpose.");
            return kErrNone;
        case kCmdGlobalSetup:
            out->my_version = packVersion(1, 0, 0, kStageRelease, 0);
            out->out_flags = kOutFlagDeepColorAware;
            out->out_flags2 = kOutFlag2SupportsSmartRender | kOutFlag2FloatColorAware;
            return kErrNone;
        case kCmdParamsSetup: {
            ParamDef def;
            std::memset(&def, 0, sizeof def);
            def.id = 1;
            def.kind = kParamFixedSlider;
            std::strcpy(def.name, "Amount 1");
            def.u.fixed_slider.valid_min = intToFixed(-1600);
            def.u.fixed_slider.valid_max = intToFixed(1600);
            def.u.fixed_slider.slider_max = intToFixed(100);
            if (HostError e = in->inter->add_param(in->effect_ref, -1, &def)) return e;
            out->num_params = 2;
            return kErrNone;
        }
        case kCmdSmartPreRender: {
            auto* pre = static_cast<PreRenderExtra*>(extra);
            pre->output->result_rect = pre->output->max_result_rect = pre->input->output_request.rect;
            return kErrNone;
        }
        case kCmdSmartRender:
        case kCmdRender:
            return kErrBadCallbackParam;
        default:
            return kErrNone;
    }
}

__attribute__((visibility("default"))) HostError PluginDataEntryFunction2(void* host, RegisterEffectFunc registerEffect,
                                                                          int32_t, const char*) {
    return registerEffect(host, "Failing", "Failing", "Test", "MainEntry", kKindEffect, 13, 28, 8,
                          "https://example.invalid/failing");
}

}  // extern "C"
#elif !defined(VANT_NO_ENTRY_POINTS)
extern "C" {

__attribute__((visibility("default"))) HostError MainEntry(int32_t, InData*, OutData*, ParamDef*[], EffectWorld*,
                                                           void*) {
    return kErrNone;
}

__attribute__((visibility("default"))) HostError PluginDataEntryFunction2(void* host, RegisterEffectFunc registerEffect,
                                                                          int32_t, const char*) {
    // Declares a kind of its own, not an effect.
    return registerEffect(host, "Other", "Other", "Other", "MainEntry", registrationCode('x', 'T', 'R', 'A'), 13, 28,
                          0, "https://example.invalid/other-module");
}

}  // extern "C"
#else
extern "C" __attribute__((visibility("default"))) int unrelatedFunction() { return 7; }
#endif
