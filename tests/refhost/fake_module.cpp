// A tiny module for the loader tests. Compile definitions make it declare
// something else than an effect, an older interface, an entry point it does
// not export, or a failing Params Setup.
#include <cstring>

#include "host/host.h"

#ifdef _WIN32
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifndef FAKE_KIND
#define FAKE_KIND kKindEffect
#endif
#ifndef FAKE_API_SUBVERSION
#define FAKE_API_SUBVERSION 28
#endif
#ifndef FAKE_ENTRY_NAME
#define FAKE_ENTRY_NAME "MainEntry"
#endif
#ifndef FAKE_PARAMS_SETUP_CODE
#define FAKE_PARAMS_SETUP_CODE 0
#endif

namespace {

HostError paramsSetup(InData* in, OutData* out) {
    ParamDef def{};
    def.id = 1;
    def.kind = kParamFixedSlider;
    std::strcpy(def.name, "Gain");
    def.u.fixed_slider.valid_min = -10 * 65536;
    def.u.fixed_slider.valid_max = 10 * 65536;
    def.u.fixed_slider.slider_min = 0;
    def.u.fixed_slider.slider_max = 2 * 65536;
    def.u.fixed_slider.dephault = 65536 + 32768;
    def.u.fixed_slider.precision = 2;
    HostError code = in->inter->add_param(in->effect_ref, -1, &def);
    if (code != kErrNone) return code;
    def = ParamDef{};
    def.id = 2;
    def.kind = kParamPopup;
    std::strcpy(def.name, "Mode");
    def.u.popup.num_choices = 2;
    def.u.popup.dephault = 2;
    def.u.popup.names = "Near|Far";
    code = in->inter->add_param(in->effect_ref, -1, &def);
    if (code != kErrNone) return code;
    if (FAKE_PARAMS_SETUP_CODE != 0) return FAKE_PARAMS_SETUP_CODE;
    out->num_params = 3;
    return kErrNone;
}

}  // namespace

#ifndef FAKE_NO_MAIN_ENTRY
FAKE_EXPORT HostError MainEntry(int32_t command, InData* in, OutData* out, ParamDef**, EffectWorld*, void*) {
    switch (command) {
        case kCmdAbout: in->utils->sprintf(out->return_msg, sizeof out->return_msg, "%s\r%s", "Fake", "module"); return 0;
        case kCmdGlobalSetup:
            out->my_version = packVersion(2, 3, 0, kStageRelease, 1);
            out->out_flags |= kOutFlagDeepColorAware;
            out->out_flags2 |= kOutFlag2SupportsSmartRender;
            return 0;
        case kCmdParamsSetup: return paramsSetup(in, out);
        default: return 0;
    }
}
#endif

FAKE_EXPORT HostError PluginDataEntryFunction2(void* host, RegisterEffectFunc registerEffect, int32_t, const char*) {
#ifdef FAKE_NO_REGISTER
    (void)host;
    (void)registerEffect;
    return kErrNone;
#else
    return registerEffect(host, "Fake", "Fake Match", "Test", FAKE_ENTRY_NAME, FAKE_KIND, 13, FAKE_API_SUBVERSION, 0,
                          "https://example.invalid/fake");
#endif
}
