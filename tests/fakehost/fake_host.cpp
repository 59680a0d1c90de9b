/*
 * Stands in for the host that an effect talks to, so that tests can see what the effect asks for
 * and decide what it is told. The constructor fills the callback tables and links them into the
 * input block, and `call` then hands that block to `MainEntry`. As the effect calls back, each
 * callback finds its host, from the effect handle or from the thread's current host, logs itself
 * through `note` and usually answers with a code or value the test has set. Copies, fills, samples
 * and iterations are recorded without touching pixels. Because the current host is per thread,
 * callbacks without a handle must run on the thread that built the host.
 */
#include "tests/fakehost/fake_host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "entry/exports.h"

namespace fakehost {
namespace {

thread_local FakeHost* currentHost = nullptr;

// The handle is the address of the FakeHost, as the constructor stores `this` in `in.effect_ref`;
// a callback given any other pointer would read unrelated memory.
FakeHost& hostOf(EffectHandle effect) { return *static_cast<FakeHost*>(effect); }

// Tests must build keys for refusedSuites and emptySuites in this same form: name, one space,
// version.
std::string pairKey(const char* name, int32_t version) { return std::string(name) + " " + std::to_string(version); }

// Keeps 16 fractional bits, rounding to the nearest step: 1.5 becomes 98304.
Fixed toFixed(double v) { return static_cast<Fixed>(std::lround(v * 65536.0)); }

// --- interaction callbacks ---
HostError checkoutParam(EffectHandle effect, int32_t index, int32_t time, int32_t step, uint32_t scale,
                        ParamDef* param) {
    FakeHost& h = hostOf(effect);
    h.note("checkout " + std::to_string(index));
    // Recorded ahead of the code lookup, so a checkout that is about to be refused still counts.
    h.paramCheckouts.push_back({effect, index, time, step, scale, param});
    if (auto it = h.checkoutCodes.find(index); it != h.checkoutCodes.end() && it->second != 0) return it->second;
    // An index outside 0 to 8 leaves the caller's struct untouched and still reports success.
    if (index >= 0 && index < 9) *param = h.paramValues[index];
    return kErrNone;
}

HostError checkinParam(EffectHandle effect, ParamDef* param) {
    FakeHost& h = hostOf(effect);
    h.note("checkin " + std::to_string(param->id));
    h.paramCheckins.push_back(param);
    // The id is stored beside the pointer because the caller's struct may be gone or reused by the
    // time a test looks.
    h.paramCheckinIds.push_back(param->id);
    return kErrNone;
}

HostError addParam(EffectHandle effect, int32_t index, ParamDef* def) {
    FakeHost& h = hostOf(effect);
    h.note("add_param");
    // Calls count from 1, so a refuse-at value of 0 refuses none. The refused call appears in
    // addIndices but not in addedParams.
    const int callNumber = static_cast<int>(h.addIndices.size()) + 1;
    h.addIndices.push_back(index);
    if (callNumber == h.addParamRefuseAt) return h.addParamCode;
    h.addedParams.push_back(*def);
    // The definition has been stored by now; wrecking the caller's copy exposes an effect that
    // relies on its contents surviving the call.
    if (h.scribbleAfterAdd) std::memset(def, 0xab, sizeof *def);
    return kErrNone;
}

// --- utility callbacks ---
HostError copyWorld(EffectHandle effect, EffectWorld* src, EffectWorld* dst, const Rect* srcRect,
                    const Rect* dstRect) {
    FakeHost& h = hostOf(effect);
    h.note("copy");
    // A null rectangle is stored as a false flag plus an empty Rect, which keeps it distinct from
    // an empty rectangle passed on purpose.
    h.copies.push_back({effect, src, dst, srcRect != nullptr, dstRect != nullptr, srcRect ? *srcRect : Rect{},
                        dstRect ? *dstRect : Rect{}});
    return h.copyCode;
}

HostError fillWorld(EffectHandle effect, const Pixel8* color, const Rect* rect, EffectWorld* world) {
    FakeHost& h = hostOf(effect);
    h.note("fill");
    h.fills.push_back({effect, color, rect != nullptr, rect ? *rect : Rect{}, world});
    return h.fillCode;
}

double hostPow(double base, double exponent) {
    FakeHost& h = FakeHost::current();
    h.note("pow");
    h.pows.emplace_back(base, exponent);
    return std::pow(base, exponent);
}

double hostSqrt(double value) {
    FakeHost& h = FakeHost::current();
    h.note("sqrt");
    h.sqrts.push_back(value);
    return std::sqrt(value);
}

int hostPrint(char* buffer, size_t size, const char* format, ...) {
    FakeHost& h = FakeHost::current();
    h.note("sprintf");
    h.printSizes.push_back(size);
    va_list args;
    va_start(args, format);
    // With a short buffer the result is the length the full text would have had, so it can be
    // equal to or larger than `size`.
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

// --- basic suite ---
HostError acquireSuite(const char* name, int32_t version, const void** suite) {
    FakeHost& h = FakeHost::current();
    const std::string key = pairKey(name, version);
    h.note("acquire " + key);
    if (h.refusedSuites.count(key) != 0) return kErrBadCallbackParam;
    // Success with a null table: the effect has to check the pointer as well as the code. It is
    // not counted as acquired, so releasing it would unbalance the counts.
    if (h.emptySuites.count(key) != 0) {
        *suite = nullptr;
        return kErrNone;
    }
    // The version is part of the match: the world suite answers only to 2 and the others only to
    // 1. Anything else fails and leaves `*suite` unwritten.
    const void* found = nullptr;
    if (key == pairKey(kWorldSuiteName, 2)) found = &h.worldSuite;
    if (key == pairKey(kSampling8SuiteName, 1)) found = &h.sampling8;
    if (key == pairKey(kSampling16SuiteName, 1)) found = &h.sampling16;
    if (key == pairKey(kSamplingFloatSuiteName, 1)) found = &h.samplingFloat;
    if (key == pairKey(kIterate8SuiteName, 1)) found = &h.iterate8;
    if (key == pairKey(kIterate16SuiteName, 1)) found = &h.iterate16;
    if (key == pairKey(kIterateFloatSuiteName, 1)) found = &h.iterateFloat;
    if (found == nullptr) return kErrBadCallbackParam;
    *suite = found;
    ++h.acquired[key];
    return kErrNone;
}

HostError releaseSuite(const char* name, int32_t version) {
    FakeHost& h = FakeHost::current();
    const std::string key = pairKey(name, version);
    h.note("release " + key);
    // Counted even when nothing was acquired, so that a stray release shows up in
    // eachSuiteReleasedOnce.
    ++h.released[key];
    return kErrNone;
}

HostError getPixelFormat(const EffectWorld* world, uint32_t* format) {
    FakeHost& h = FakeHost::current();
    h.note("get_pixel_format");
    h.pixelFormatQueries.push_back(world);
    // Writing the format and returning the code are set separately, so a test can have success
    // reported with the format left unwritten.
    if (h.worldSuiteWritesFormat) *format = h.reportedPixelFormat;
    return h.worldSuiteCode;
}

// --- samplers ---
template <typename Pixel>
HostError recordSample(const char* function, EffectHandle effect, Fixed x, Fixed y, const SampleParams* params,
                       Pixel* dst) {
    FakeHost& h = hostOf(effect);
    h.note(function);
    // `params` must not be null. The destination pixel is only noted, never written, so it keeps
    // what the caller had in it.
    h.samples.push_back({function, effect, x, y, *params, dst});
    return h.sampleCode;
}
HostError sub8(EffectHandle e, Fixed x, Fixed y, const SampleParams* p, Pixel8* d) { return recordSample("subpixel8", e, x, y, p, d); }
HostError area8(EffectHandle e, Fixed x, Fixed y, const SampleParams* p, Pixel8* d) { return recordSample("area8", e, x, y, p, d); }
HostError sub16(EffectHandle e, Fixed x, Fixed y, const SampleParams* p, Pixel16* d) { return recordSample("subpixel16", e, x, y, p, d); }
HostError area16(EffectHandle e, Fixed x, Fixed y, const SampleParams* p, Pixel16* d) { return recordSample("area16", e, x, y, p, d); }
HostError subF(EffectHandle e, Fixed x, Fixed y, const SampleParams* p, PixelFloat* d) { return recordSample("subpixelFloat", e, x, y, p, d); }
HostError areaF(EffectHandle e, Fixed x, Fixed y, const SampleParams* p, PixelFloat* d) { return recordSample("areaFloat", e, x, y, p, d); }
// The nearest-neighbour entries fail without recording anything, so an effect that picks one gets
// an error instead of a sample.
HostError nearestNever8(EffectHandle, Fixed, Fixed, const SampleParams*, Pixel8*) { return kErrInternalStructDamaged; }
HostError nearestNever16(EffectHandle, Fixed, Fixed, const SampleParams*, Pixel16*) { return kErrInternalStructDamaged; }
HostError nearestNeverF(EffectHandle, Fixed, Fixed, const SampleParams*, PixelFloat*) { return kErrInternalStructDamaged; }

// --- iterate suites ---
template <typename Func>
HostError recordIterate(const char* suite, InData* in, int32_t base, int32_t final, EffectWorld* src,
                        const Rect* area, void* refcon, Func func, EffectWorld* dst) {
    FakeHost& h = FakeHost::current();
    h.note(std::string("iterate ") + suite);
    // The pixel function's type is erased so that one record serves all three depths; a hook must
    // cast it back according to `suite` before calling it.
    IterateCall call{suite, in, base, final, src, area != nullptr, area ? *area : Rect{}, refcon,
                     reinterpret_cast<void*>(func), dst};
    h.iterates.push_back(call);
    // A hook replaces iterateCode entirely. Without one, no pixel function runs.
    if (h.onIterate) return h.onIterate(call);
    return h.iterateCode;
}
HostError iter8(InData* in, int32_t b, int32_t f, EffectWorld* s, const Rect* a, void* r, PixelFunc8 fn, EffectWorld* d) {
    return recordIterate("8", in, b, f, s, a, r, fn, d);
}
HostError iter16(InData* in, int32_t b, int32_t f, EffectWorld* s, const Rect* a, void* r, PixelFunc16 fn, EffectWorld* d) {
    return recordIterate("16", in, b, f, s, a, r, fn, d);
}
HostError iterF(InData* in, int32_t b, int32_t f, EffectWorld* s, const Rect* a, void* r, PixelFuncFloat fn, EffectWorld* d) {
    return recordIterate("Float", in, b, f, s, a, r, fn, d);
}

// --- smart render extras ---
HostError checkoutLayer(EffectHandle effect, int32_t index, int32_t checkoutId, const RenderRequest* request,
                        int32_t time, int32_t step, uint32_t scale, CheckoutResult* result) {
    FakeHost& h = hostOf(effect);
    h.note("checkout_layer " + std::to_string(checkoutId));
    h.layerCheckouts.push_back({effect, index, checkoutId, *request, time, step, scale, result});
    // Failures are keyed by the order of calls, counted from 1 with this one included, and not by
    // checkout id: an entry for 2 fails the second checkout.
    const int callNumber = static_cast<int>(h.layerCheckouts.size());
    if (auto it = h.layerCheckoutCodes.find(callNumber); it != h.layerCheckoutCodes.end() && it->second != 0)
        return it->second;
    // What a host makes of the request: the part of the input it covers.
    result->max_result_rect = h.inputMaxRect;
    result->result_rect = request->rect;
    return kErrNone;
}

HostError checkoutLayerPixels(EffectHandle effect, int32_t checkoutId, EffectWorld** world) {
    FakeHost& h = hostOf(effect);
    h.note("checkout_layer_pixels " + std::to_string(checkoutId));
    h.layerPixelCheckoutIds.push_back(checkoutId);
    if (h.layerPixelsCode != 0) return h.layerPixelsCode;
    *world = h.inputWorldToHand;
    return kErrNone;
}

HostError checkinLayerPixels(EffectHandle effect, int32_t) {
    hostOf(effect).note("checkin_layer_pixels");
    return kErrNone;
}

HostError checkoutOutput(EffectHandle effect, EffectWorld** world) {
    FakeHost& h = hostOf(effect);
    h.note("checkout_output");
    ++h.outputCheckouts;
    if (h.outputCheckoutCode != 0) return h.outputCheckoutCode;
    *world = h.outputWorldToHand;
    return kErrNone;
}

}  // namespace

// The earlier host is saved before the body replaces it, which lets hosts nest on one thread.
FakeHost::FakeHost() : previous_(currentHost) {
    currentHost = this;
    inter = {checkoutParam, checkinParam, addParam};
    utils = {copyWorld, fillWorld, hostPow, hostSqrt, hostPrint};
    basic = {acquireSuite, releaseSuite};
    worldSuite.get_pixel_format = getPixelFormat;
    sampling8 = {nearestNever8, sub8, area8};
    sampling16 = {nearestNever16, sub16, area16};
    samplingFloat = {nearestNeverF, subF, areaF};
    iterate8.iterate = iter8;
    iterate16.iterate = iter16;
    iterateFloat.iterate = iterF;
    preRenderCb.checkout_layer = checkoutLayer;
    smartRenderCb = {checkoutLayerPixels, checkinLayerPixels, checkoutOutput};

    // These pointers lead into this very object, so the input block is valid only while the host
    // lives at this address.
    in.inter = &inter;
    in.utils = &utils;
    in.effect_ref = this;
    in.quality = kQualityLow;
    in.current_time = 48;  // frame 2 at 24 per second, so that a mix-up of the three shows
    in.time_step = 2;
    in.time_scale = 24;
    in.width = 1920;
    in.height = 1080;
    in.downsample_x = {1, 1};
    in.downsample_y = {1, 1};
    in.pixel_aspect_ratio = {1, 1};
    in.basic_suite = &basic;

    // The effect's defaults, with both amounts at zero.
    for (int32_t i = 0; i < 9; ++i) paramValues[i].id = i;
    setCheckbox(1, 0);
    // The two points lie a quarter and three quarters of the way across the 1920 x 1080 frame:
    // 1920 / 4 = 480 and 1080 / 4 = 270.
    setPoint(2, 480.0, 270.0);
    setSlider(3, 0.0);
    setPoint(4, 1440.0, 810.0);
    setSlider(5, 0.0);
    setCheckbox(6, 1);
    setPopup(7, 2);
    setSlider(8, 1.0);

    preRenderExtra = {&preRenderInput, &preRenderOutput, &preRenderCb};
    smartRenderExtra = {&smartRenderInput, &smartRenderCb};
}

// Nested hosts must be destroyed in reverse order of creation, on the thread that made them, for
// the right one to become current again.
FakeHost::~FakeHost() { currentHost = previous_; }

FakeHost& FakeHost::current() { return *currentHost; }

void FakeHost::note(const std::string& what) {
    calls.push_back(what);
    // The hook runs after the entry is logged but before the callback reads its codes, so it can
    // change the answer to the very call it is told about.
    if (beforeCall) beforeCall(what);
}

void FakeHost::setSlider(int32_t index, double value) { paramValues[index].u.fixed_slider.value = toFixed(value); }
void FakeHost::setCheckbox(int32_t index, int32_t value) { paramValues[index].u.checkbox.value = value; }
void FakeHost::setPopup(int32_t index, int32_t value) { paramValues[index].u.popup.value = value; }
void FakeHost::setPoint(int32_t index, double x, double y) {
    paramValues[index].u.point.x_value = toFixed(x);
    paramValues[index].u.point.y_value = toFixed(y);
}

int FakeHost::acquiredTotal() const {
    int n = 0;
    for (const auto& [key, count] : acquired) n += count;
    return n;
}

int FakeHost::releasedTotal() const {
    int n = 0;
    for (const auto& [key, count] : released) n += count;
    return n;
}

// Compares suite by suite, since totals can hide a mismatch: two acquires of A against one release
// each of A and B total 2 and 2, yet fail here. A suite acquired twice must be released twice.
bool FakeHost::eachSuiteReleasedOnce() const {
    // Looking up a missing key with `[]` adds a zero entry, which must not count as a difference.
    auto withoutZeros = [](const std::map<std::string, int>& counts) {
        std::map<std::string, int> kept;
        for (const auto& [key, count] : counts)
            if (count != 0) kept[key] = count;
        return kept;
    };
    return withoutZeros(acquired) == withoutZeros(released);
}

HostError FakeHost::call(int32_t command, ParamDef** params, EffectWorld* output, void* extra) {
    // The same `in` and `out` serve every command, so what one command leaves there is seen by the
    // next.
    return MainEntry(command, &in, &out, params, output, extra);
}

TestWorld::TestWorld(int32_t width, int32_t height, size_t pixelBytes)
    : storage(static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0) * pixelBytes + 1) {
    world.width = width;
    world.height = height;
    world.rowbytes = static_cast<int32_t>(static_cast<size_t>(width > 0 ? width : 0) * pixelBytes);
    world.extent_hint = {0, 0, width, height};
    world.data = storage.data();
}

}  // namespace fakehost
