// Fuzzes the command boundary: MainEntry with records built from the input.
//
// The reference host's samplers, iterate, copy and fill do the real work;
// the callbacks that hand the module values (parameter checkouts, layer
// checkouts, the basic suite) are this harness's own, so that they can hand
// over what a saved project or a careless host could: slider values outside
// their range, any popup number, worlds from 0 pixels up with any origin and
// extent hint, request rectangles that are empty, inverted, outside or huge,
// any render quality, pixel format, downsample factor and aspect ratio, and
// refusals with any code.
//
// Invariants: no crash and no sanitizer report; the result is 0, 4, 516 or
// a code that the host returned during the command; every suite acquired is
// released exactly once; a refused parameter checkout ends the render with
// that code and leaves the output as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "refhost/pixels.h"
#include "refhost/services.h"

extern "C" HostError MainEntry(int32_t command, InData* in_data, OutData* out_data, ParamDef* params[],
                               EffectWorld* output, void* extra);

namespace {

[[noreturn]] void fail(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "fuzz_command: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// A world with a buffer that matches what it declares, or a degenerate one
// (a side of 0, any other side, no pixels).
struct OwnedWorld {
    EffectWorld world{};
    std::vector<uint8_t> pixels;
};

uint32_t consumePixelFormat(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: return kPixelFormatArgb32;
        case 1: return kPixelFormatArgb64;
        case 2: return kPixelFormatArgb128;
        case 3: return kPixelFormatInvalid;
        default: return in.ConsumeIntegral<uint32_t>();
    }
}

Rect consumeRect(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {  // small, near the worlds
            const auto l = in.ConsumeIntegralInRange<int32_t>(-64, 64);
            const auto t = in.ConsumeIntegralInRange<int32_t>(-64, 64);
            return Rect{l, t, l + in.ConsumeIntegralInRange<int32_t>(-8, 64), t + in.ConsumeIntegralInRange<int32_t>(-8, 64)};
        }
        case 1: return Rect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
        case 2: return Rect{0, 0, 0, 0};
        default:
            return Rect{in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(),
                        in.ConsumeIntegral<int32_t>()};
    }
}

void makeWorld(FuzzedDataProvider& in, OwnedWorld& w) {
    EffectWorld& e = w.world;
    e.flags = in.ConsumeIntegral<int32_t>();
    e.host_pixel_format = consumePixelFormat(in);
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        // No pixels at all: one side 0, the other anything.
        e.width = in.ConsumeIntegral<int32_t>();
        e.height = 0;
        if (in.ConsumeBool()) std::swap(e.width, e.height);
        e.rowbytes = in.ConsumeIntegral<int32_t>();
        e.data = nullptr;
    } else {
        e.width = in.ConsumeIntegralInRange<int32_t>(1, 40);
        e.height = in.ConsumeIntegralInRange<int32_t>(1, 40);
        const size_t bpp = refhost::bytesPerPixel(refhost::depthOfFormat(refhost::worldPixelFormat(e)).value());
        const size_t padding = in.ConsumeIntegralInRange<size_t>(0, 3) * 4;
        e.rowbytes = static_cast<int32_t>(static_cast<size_t>(e.width) * bpp + padding);
        w.pixels.resize(static_cast<size_t>(e.rowbytes) * static_cast<size_t>(e.height));
        const std::vector<uint8_t> seed = in.ConsumeBytes<uint8_t>(64);
        for (size_t i = 0; i < w.pixels.size(); ++i) w.pixels[i] = seed.empty() ? 0x80 : seed[i % seed.size()];
        e.data = w.pixels.data();
    }
    e.extent_hint = in.ConsumeBool() ? Rect{0, 0, e.width, e.height} : consumeRect(in);
    e.origin_x = in.ConsumeBool() ? 0 : in.ConsumeIntegral<int32_t>();
    e.origin_y = in.ConsumeBool() ? 0 : in.ConsumeIntegral<int32_t>();
}

// What the harness's callbacks hand out, and what they saw.
struct Harness {
    // Values of parameters 1..8 as a project could hold them.
    int32_t values[9][2] = {};
    HostError paramCode[9] = {};  // a refused checkout, per index
    HostError addParamCode = 0;
    HostError copyCode = 0, fillCode = 0;
    HostError probeCode = 0, inputCheckoutCode = 0, layerPixelsCode = 0, outputCheckoutCode = 0;
    Rect layerMax{};
    bool nullInput = false, nullOutput = false;
    int refuseAcquisition = -1;        // the n-th acquisition is refused
    bool refuseWithNullSuite = false;  // success code, but no suite
    HostError refusalCode = 0;

    OwnedWorld* input = nullptr;
    OwnedWorld* output = nullptr;

    // Observations.
    int acquisitions = 0;
    std::map<std::string, int> held;  // by "name/version"
    std::set<HostError> codesReturned{kErrNone, kErrOutOfMemory, kErrBadCallbackParam, kErrInterruptCancel};
    HostError refusedParamCode = 0;   // first refused parameter checkout
    bool paramRefused = false;

    HostError answer(HostError code) {
        codesReturned.insert(code);
        return code;
    }
};
thread_local Harness* gHarness = nullptr;

std::string suiteKey(const char* name, int32_t version) { return std::string(name ? name : "(null)") + "/" + std::to_string(version); }

HostError acquireSuite(const char* name, int32_t version, const void** suite) {
    Harness& h = *gHarness;
    const int n = h.acquisitions++;
    if (n == h.refuseAcquisition) {
        *suite = nullptr;
        return h.answer(h.refuseWithNullSuite ? kErrNone : h.refusalCode);
    }
    const HostError code = refhost::basicSuite()->acquire_suite(name, version, suite);
    if (code == kErrNone && *suite != nullptr) ++h.held[suiteKey(name, version)];
    return h.answer(code);
}

HostError releaseSuite(const char* name, int32_t version) {
    Harness& h = *gHarness;
    int& count = h.held[suiteKey(name, version)];
    if (count <= 0) fail("a suite released that was not held");
    --count;
    return refhost::basicSuite()->release_suite(name, version);
}

HostError checkoutParam(EffectHandle, int32_t index, int32_t, int32_t, uint32_t, ParamDef* def) {
    Harness& h = *gHarness;
    if (index < 1 || index > 8) fail("checkout of an unknown parameter", index);
    if (h.paramCode[index] != kErrNone) {
        if (!h.paramRefused) h.refusedParamCode = h.paramCode[index];
        h.paramRefused = true;
        return h.answer(h.paramCode[index]);
    }
    // The value fields of every kind lie at the same place: first word x (or
    // the value), second word y.
    def->u.point.x_value = h.values[index][0];
    def->u.point.y_value = h.values[index][1];
    return kErrNone;
}

HostError checkinParam(EffectHandle, ParamDef*) { return kErrNone; }

HostError addParam(EffectHandle, int32_t, ParamDef*) { return gHarness->answer(gHarness->addParamCode); }

HostError copyWorlds(EffectHandle effect, EffectWorld* src, EffectWorld* dst, const Rect* s, const Rect* d) {
    if (gHarness->copyCode != kErrNone) return gHarness->answer(gHarness->copyCode);
    return gHarness->answer(refhost::utilityCallbacks()->copy(effect, src, dst, s, d));
}

HostError fillWorld(EffectHandle effect, const Pixel8* color, const Rect* rect, EffectWorld* world) {
    if (gHarness->fillCode != kErrNone) return gHarness->answer(gHarness->fillCode);
    return gHarness->answer(refhost::utilityCallbacks()->fill(effect, color, rect, world));
}

HostError checkoutLayer(EffectHandle, int32_t index, int32_t checkoutId, const RenderRequest* request, int32_t,
                        int32_t, uint32_t, CheckoutResult* result) {
    Harness& h = *gHarness;
    if (index != 0 || request == nullptr || result == nullptr) fail("layer checkout with bad arguments", index);
    const HostError code = checkoutId == 0 ? h.inputCheckoutCode : h.probeCode;
    if (code != kErrNone) return h.answer(code);
    result->max_result_rect = h.layerMax;
    result->result_rect = refhost::intersect(request->rect, h.layerMax);
    return kErrNone;
}

HostError checkoutLayerPixels(EffectHandle, int32_t, EffectWorld** world) {
    Harness& h = *gHarness;
    *world = h.nullInput ? nullptr : &h.input->world;
    return h.answer(h.layerPixelsCode);
}

HostError checkinLayerPixels(EffectHandle, int32_t) { return kErrNone; }

HostError checkoutOutput(EffectHandle, EffectWorld** world) {
    Harness& h = *gHarness;
    *world = h.nullOutput ? nullptr : &h.output->world;
    return h.answer(h.outputCheckoutCode);
}

constexpr BasicSuite kBasic{acquireSuite, releaseSuite};
constexpr InteractCallbacks kInteract{checkoutParam, checkinParam, addParam};
constexpr PreRenderCallbacks kPreRender{checkoutLayer};
constexpr SmartRenderCallbacks kSmartRender{checkoutLayerPixels, checkinLayerPixels, checkoutOutput};

HostError consumeCode(FuzzedDataProvider& in) {
    // Mostly success; otherwise a usual code or any code at all.
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
        case 0: return kErrOutOfMemory;
        case 1: return kErrBadCallbackParam;
        case 2: return in.ConsumeIntegral<int32_t>();
        case 3: return 7;
        default: return kErrNone;
    }
}

int32_t consumeCommand(FuzzedDataProvider& in) {
    static constexpr int32_t kUsual[] = {kCmdAbout, kCmdGlobalSetup, kCmdParamsSetup, kCmdRender,
                                         kCmdSmartPreRender, kCmdSmartRender, kCmdRender, kCmdSmartRender};
    if (in.ConsumeIntegralInRange<int>(0, 9) == 0) return in.ConsumeIntegral<int32_t>();
    return in.PickValueInArray(kUsual);
}

RationalScale consumeRatio(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return RationalScale{1, in.ConsumeIntegralInRange<uint32_t>(1, 4)};
    return RationalScale{in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<uint32_t>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider in(bytes, size);
    Harness h;
    gHarness = &h;

    const int32_t command = consumeCommand(in);

    // Parameter values: sliders and points as any 16.16 number, checkboxes
    // and popups as any integer.
    for (int i = 1; i <= 8; ++i) {
        if (in.ConsumeBool()) {
            h.values[i][0] = in.ConsumeIntegral<int32_t>();
            h.values[i][1] = in.ConsumeIntegral<int32_t>();
        } else {
            h.values[i][0] = in.ConsumeIntegralInRange<int32_t>(-3, 3) * 0x8000;
            h.values[i][1] = in.ConsumeIntegralInRange<int32_t>(0, 40) * 0x10000;
        }
        h.paramCode[i] = in.ConsumeIntegralInRange<int>(0, 11) == 0 ? consumeCode(in) : kErrNone;
    }
    h.addParamCode = consumeCode(in);
    h.copyCode = consumeCode(in);
    h.fillCode = consumeCode(in);
    h.probeCode = consumeCode(in);
    h.inputCheckoutCode = consumeCode(in);
    h.layerPixelsCode = consumeCode(in);
    h.outputCheckoutCode = consumeCode(in);
    h.layerMax = consumeRect(in);
    h.nullInput = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    h.nullOutput = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    h.refuseAcquisition = in.ConsumeIntegralInRange<int>(-1, 4);
    h.refuseWithNullSuite = in.ConsumeBool();
    h.refusalCode = consumeCode(in);
    if (h.refusalCode == kErrNone) h.refusalCode = kErrBadCallbackParam;

    OwnedWorld input, output;
    makeWorld(in, input);
    makeWorld(in, output);
    h.input = &input;
    h.output = &output;

    // The reference host's context behind the effect handle: its samplers
    // and iterate service find their per-frame state there.
    refhost::CallContext context;
    UtilityCallbacks utils = *refhost::utilityCallbacks();
    utils.copy = copyWorlds;
    utils.fill = fillWorld;

    InData data{};
    data.inter = &kInteract;
    data.utils = &utils;
    data.effect_ref = context.handle();
    data.quality = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 1) : in.ConsumeIntegral<int32_t>();
    data.current_time = in.ConsumeIntegral<int32_t>();
    data.time_step = in.ConsumeIntegral<int32_t>();
    data.time_scale = in.ConsumeIntegral<uint32_t>();
    data.width = in.ConsumeBool() ? input.world.width : in.ConsumeIntegral<int32_t>();
    data.height = in.ConsumeBool() ? input.world.height : in.ConsumeIntegral<int32_t>();
    data.downsample_x = consumeRatio(in);
    data.downsample_y = consumeRatio(in);
    data.pixel_aspect_ratio = consumeRatio(in);
    data.basic_suite = in.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : &kBasic;

    OutData out{};
    out.out_flags = in.ConsumeIntegral<int32_t>();
    out.out_flags2 = in.ConsumeIntegral<int32_t>();
    const std::vector<uint8_t> message = in.ConsumeBytes<uint8_t>(sizeof out.return_msg);
    if (!message.empty()) std::memcpy(out.return_msg, message.data(), message.size());  // need not be terminated

    ParamDef defs[9] = {};
    defs[0].u.layer = input.world;
    ParamDef* params[9];
    for (int i = 0; i < 9; ++i) params[i] = &defs[i];

    PreRenderInput preInput{};
    preInput.output_request.rect = consumeRect(in);
    PreRenderOutput preOutput{};
    PreRenderExtra preExtra{&preInput, &preOutput, &kPreRender};
    SmartRenderInput smartInput{};
    smartInput.output_request.rect = consumeRect(in);
    SmartRenderExtra smartExtra{&smartInput, &kSmartRender};
    void* extra = command == kCmdSmartPreRender ? static_cast<void*>(&preExtra)
                  : command == kCmdSmartRender  ? static_cast<void*>(&smartExtra)
                                                : nullptr;

    const std::vector<uint8_t> outputBefore = output.pixels;
    const HostError result = MainEntry(command, &data, &out, params, &output.world, extra);

    if (!h.codesReturned.count(result)) fail("result is neither 0 nor a host code", result);
    for (const auto& [suite, count] : h.held)
        if (count != 0) fail(("suite not released: " + suite).c_str(), count);
    if (h.paramRefused && (command == kCmdRender || command == kCmdSmartRender)) {
        if (result != h.refusedParamCode) fail("a refused parameter checkout did not end the render", result, h.refusedParamCode);
        if (output.pixels != outputBefore) fail("output written after a refused parameter checkout");
    }
    gHarness = nullptr;
    return 0;
}
