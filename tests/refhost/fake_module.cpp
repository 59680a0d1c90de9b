// A tiny module for the loader tests. Compile definitions make it declare
// something else than an effect, an older interface, an entry point it does
// not export, or a failing Params Setup.
#include <cstring>

#include "host/host.h"

#ifdef _WIN32
// Builds a small loadable module whose registration, parameters and render answers vary with
// compile definitions. The registration function hands the host an entry point name, a kind and an
// interface version, and MainEntry then answers commands by number. In a recording build, Smart
// Pre-Render checks out the input layer under an id that Smart Render uses again to fetch its
// pixels, so the two handlers must agree on it.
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
// Only the text given at registration. Overriding it does not rename the MainEntry function, which
// is how a build announces an entry point that it does not export.
#define FAKE_ENTRY_NAME "MainEntry"
#endif
#ifndef FAKE_PARAMS_SETUP_CODE
#define FAKE_PARAMS_SETUP_CODE 0
#endif

namespace {

#ifndef FAKE_NO_MAIN_ENTRY
// Adds a slider and a popup in that order, which makes them parameters 1 and 2 for the later
// checkouts, and stops at the first error the host returns.
HostError paramsSetup(InData* in, OutData* out) {
    ParamDef def{};
    def.id = 1;
    def.kind = kParamFixedSlider;
    std::strcpy(def.name, "Gain");
    def.u.fixed_slider.valid_min = -10 * 65536;
    def.u.fixed_slider.valid_max = 10 * 65536;
    def.u.fixed_slider.slider_min = 0;
    def.u.fixed_slider.slider_max = 2 * 65536;
    // Slider values are 16.16 fixed point: 65536 + 32768 is 1.5.
    def.u.fixed_slider.dephault = 65536 + 32768;
    def.u.fixed_slider.precision = 2;
    HostError code = in->inter->add_param(in->effect_ref, -1, &def);
    if (code != kErrNone) return code;
    // Cleared so that nothing set for the slider carries over into the popup.
    def = ParamDef{};
    def.id = 2;
    def.kind = kParamPopup;
    std::strcpy(def.name, "Mode");
    def.u.popup.num_choices = 2;
    // Popup choices count from 1, so 2 selects "Far".
    def.u.popup.dephault = 2;
    def.u.popup.names = "Near|Far";
    code = in->inter->add_param(in->effect_ref, -1, &def);
    if (code != kErrNone) return code;
    // The forced failure comes after both parameters were added, so the host meets an error with
    // parameters already registered.
    if (FAKE_PARAMS_SETUP_CODE != 0) return FAKE_PARAMS_SETUP_CODE;
    // The input layer counts as parameter 0, hence 3 for two added parameters.
    out->num_params = 3;
    return kErrNone;
}
#endif

}  // namespace

#ifdef FAKE_RECORDING
// Smart Pre-Render asks for the layer under the requested rectangle and
// answers with that rectangle; Smart Render writes what the host handed it
// into the first float pixels of the output, for the test to read back.
HostError recordPreRender(InData* in, PreRenderExtra* extra) {
    CheckoutResult got{};
    // 0 is the input layer's parameter index, and 5 is the checkout id by which
    // recordSmartRender() asks for the pixels.
    const HostError code = extra->cb->checkout_layer(in->effect_ref, 0, 5, &extra->input->output_request,
                                                     in->current_time, in->time_step, in->time_scale, &got);
    if (code != kErrNone) return code;
    // The request is returned as it stands, not cut down to the part the layer covers.
    extra->output->result_rect = extra->input->output_request.rect;
    extra->output->max_result_rect = got.max_result_rect;
    return kErrNone;
}

HostError recordSmartRender(InData* in, SmartRenderExtra* extra) {
    EffectWorld* input = nullptr;
    EffectWorld* output = nullptr;
    HostError code = extra->cb->checkout_layer_pixels(in->effect_ref, 5, &input);
    if (code != kErrNone) return code;
    code = extra->cb->checkout_output(in->effect_ref, &output);
    if (code != kErrNone) return code;
    // The record takes pixels 0 to 4 of the first row; a smaller output gets none of it.
    if (output->width < 5 || output->height < 1) return kErrNone;
    ParamDef gain{}, mode{};
    in->inter->checkout_param(in->effect_ref, 1, in->current_time, in->time_step, in->time_scale, &gain);
    in->inter->checkout_param(in->effect_ref, 2, in->current_time, in->time_step, in->time_scale, &mode);
    auto* row = static_cast<PixelFloat*>(output->data);
    auto f = [](double v) { return static_cast<float>(v); };
    const Rect& req = extra->input->output_request.rect;
    row[0] = PixelFloat{f(in->width), f(in->height), f(in->downsample_x.den), f(in->downsample_y.den)};
    row[1] = PixelFloat{f(in->pixel_aspect_ratio.num), f(in->pixel_aspect_ratio.den), f(in->current_time), f(in->time_scale)};
    row[2] = PixelFloat{f(output->origin_x), f(output->origin_y), f(input->origin_x), f(input->origin_y)};
    row[3] = PixelFloat{f(req.left), f(req.top), f(req.right), f(req.bottom)};
    // The slider is turned back from fixed point, so its default reads as 98304 / 65536 = 1.5.
    row[4] = PixelFloat{f(gain.u.fixed_slider.value / 65536.0), f(mode.u.popup.value), f(input->width), f(input->height)};
    return extra->cb->checkin_layer_pixels(in->effect_ref, 5);
}
#endif

#ifndef FAKE_NO_MAIN_ENTRY
FAKE_EXPORT HostError MainEntry(int32_t command, InData* in, OutData* out, ParamDef**, EffectWorld*, void* extra) {
    (void)extra;
    switch (command) {
        case kCmdAbout: in->utils->sprintf(out->return_msg, sizeof out->return_msg, "%s\r%s", "Fake", "module"); return 0;
        case kCmdGlobalSetup:
            out->my_version = packVersion(2, 3, 0, kStageRelease, 1);
            out->out_flags |= kOutFlagDeepColorAware;
            out->out_flags2 |= kOutFlag2SupportsSmartRender;
#ifdef FAKE_RECORDING
            // recordSmartRender() writes PixelFloat values, so a recording build has to declare
            // float support.
            out->out_flags2 |= kOutFlag2FloatColorAware | kOutFlag2SupportsThreadedRendering;
#endif
            return 0;
        case kCmdParamsSetup: return paramsSetup(in, out);
#ifdef FAKE_RECORDING
        case kCmdSmartPreRender: return recordPreRender(in, static_cast<PreRenderExtra*>(extra));
        case kCmdSmartRender: return recordSmartRender(in, static_cast<SmartRenderExtra*>(extra));
#endif
        // Commands without a handler count as success.
        default: return 0;
    }
}
#endif

FAKE_EXPORT HostError PluginDataEntryFunction2(void* host, RegisterEffectFunc registerEffect, int32_t, const char*) {
#ifdef FAKE_NO_REGISTER
    (void)host;
    (void)registerEffect;
    // Reports success without having registered anything, so the host finds a valid library that
    // offers no effect.
    return kErrNone;
#else
    // The host's own answer to the registration is passed back unchanged.
    return registerEffect(host, "Fake", "Fake Match", "Test", FAKE_ENTRY_NAME, FAKE_KIND, 13, FAKE_API_SUBVERSION, 0,
                          "https://example.invalid/fake");
#endif
}
