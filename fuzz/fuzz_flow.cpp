// Fuzzes the per-pixel flow and the edge fold with arbitrary float64 states.
//
// Three shapes of input, chosen by the first byte:
//   0: mirrorCoordinate alone, with any s, inset and bound;
//   1: FlowPixel with a state of raw doubles (huge, tiny, negative, zero);
//   2: FlowPixel with a state built the way the frame set-up builds one:
//      scale factors from 32-bit rationals, knots in 16.16 minus integer
//      origins, strengths and softening from slider values.
// Always: no undefined behaviour (the build traps on every report), one
// sampling call, a footprint of half a pixel to 64.5 pixels with the area of
// its box. With Tile Edges on and an input that 16.16 can address (up to
// 32768 pixels a side), whatever the rest of the state, every position
// handed to the sampler lies inside the input, and on the area path inside
// the band that the footprint's radius leaves free.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "render/flow_pixel.h"
#include "render/render_flow.h"

namespace {

struct RawState;
void printState(const RawState& r);
thread_local const RawState* gState = nullptr;

[[noreturn]] void fail(const char* what, double a, double b, double c, double d) {
    std::fprintf(stderr, "fuzz_flow: %s (%.17g, %.17g, %.17g, %.17g)\n", what, a, b, c, d);
    if (gState) printState(*gState);
    std::abort();
}

// --- the fold alone ---

void checkMirror(FuzzedDataProvider& in) {
    // Bounds and insets as the flow makes them (a whole last column, a
    // radius of at most 64), or any doubles at all.
    const bool realistic = in.ConsumeBool();
    const double bound = realistic ? static_cast<double>(in.ConsumeIntegralInRange<int32_t>(0, 32767))
                                   : in.ConsumeFloatingPoint<double>();
    const double inset = in.ConsumeBool() ? 0.0
                         : realistic      ? in.ConsumeFloatingPointInRange<double>(0.0, 64.0)
                                          : std::fabs(in.ConsumeFloatingPoint<double>());
    const double period = bound - (inset + inset);
    // Positions near a mirror axis, a few steps of the last bit away, are
    // where rounding bites; any double otherwise.
    double s = in.ConsumeFloatingPoint<double>();
    if (in.ConsumeBool()) {
        s = static_cast<double>(in.ConsumeIntegralInRange<int32_t>(-4096, 4096)) * period;
        const double toward = in.ConsumeBool() ? INFINITY : -INFINITY;
        for (int steps = in.ConsumeIntegralInRange<int>(0, 4); steps > 0; --steps) s = std::nextafter(s, toward);
    }
    const double folded = vant::mirrorCoordinate(s, period, inset, bound);

    if (!(period > 0.0)) {
        // No band to fold into: the middle of the bound.
        if (!(folded == bound / 2.0) && !std::isnan(bound)) fail("empty band not bound/2", s, period, inset, bound);
        return;
    }
    if (!std::isfinite(period) || !std::isfinite(bound)) return;
    if (!std::isfinite(s)) {
        // Nowhere to fold from: the middle.
        if (!(folded == bound / 2.0)) fail("non-finite position not bound/2", s, period, inset, bound);
        return;
    }
    if (!(folded >= inset && folded <= bound - inset)) {
        std::fprintf(stderr, "fuzz_flow: folded to %.17g\n", folded);
        fail("fold outside the band", s, period, inset, bound);
    }
}

// --- FlowPixel through a recording sampler ---

struct Recorded {
    int calls = 0;
    Fixed x = 0, y = 0;
    SampleParams params{};
};
thread_local Recorded gRecorded;

template <typename Pixel>
HostError recordSample(EffectHandle, Fixed x, Fixed y, const SampleParams* params, Pixel*) {
    ++gRecorded.calls;
    gRecorded.x = x;
    gRecorded.y = y;
    gRecorded.params = *params;
    return kErrNone;
}

struct RawState {
    int32_t maxX, maxY;
    double toFullX, toFullY, fromFullX, fromFullY, softening;
    double knot1X, knot1Y, strength1, knot2X, knot2Y, strength2;
    double footprintScale;
    bool tileEdges;
    int32_t offsetX, offsetY;
    int32_t quality;
    int32_t x, y;
};

void printState(const RawState& r) {
    std::fprintf(stderr,
                 "state: maxX %d maxY %d toFull %.17g %.17g fromFull %.17g %.17g softening %.17g\n"
                 "  knot1 %.17g %.17g strength1 %.17g knot2 %.17g %.17g strength2 %.17g\n"
                 "  footprintScale %.17g tileEdges %d offset %d %d quality %d pixel %d %d\n",
                 r.maxX, r.maxY, r.toFullX, r.toFullY, r.fromFullX, r.fromFullY, r.softening, r.knot1X, r.knot1Y,
                 r.strength1, r.knot2X, r.knot2Y, r.strength2, r.footprintScale, r.tileEdges, r.offsetX, r.offsetY,
                 r.quality, r.x, r.y);
}

RawState rawState(FuzzedDataProvider& in) {
    RawState r{};
    r.maxX = in.ConsumeIntegral<int32_t>();
    r.maxY = in.ConsumeIntegral<int32_t>();
    r.fromFullX = in.ConsumeFloatingPoint<double>();
    r.fromFullY = in.ConsumeFloatingPoint<double>();
    r.toFullX = in.ConsumeBool() ? 1.0 / r.fromFullX : in.ConsumeFloatingPoint<double>();
    r.toFullY = in.ConsumeBool() ? 1.0 / r.fromFullY : in.ConsumeFloatingPoint<double>();
    r.softening = in.ConsumeFloatingPoint<double>();
    r.knot1X = in.ConsumeFloatingPoint<double>();
    r.knot1Y = in.ConsumeFloatingPoint<double>();
    r.strength1 = in.ConsumeFloatingPoint<double>();
    r.knot2X = in.ConsumeFloatingPoint<double>();
    r.knot2Y = in.ConsumeFloatingPoint<double>();
    r.strength2 = in.ConsumeFloatingPoint<double>();
    r.footprintScale = in.ConsumeFloatingPoint<double>();
    r.tileEdges = in.ConsumeBool();
    r.offsetX = in.ConsumeIntegral<int32_t>();
    r.offsetY = in.ConsumeIntegral<int32_t>();
    r.quality = in.ConsumeIntegral<int32_t>();
    r.x = in.ConsumeIntegral<int32_t>();
    r.y = in.ConsumeIntegral<int32_t>();
    return r;
}

Fixed consumeFixed(FuzzedDataProvider& in) { return in.ConsumeIntegral<int32_t>(); }

// The set-up's own arithmetic on host-sized inputs: every value here is one
// that the frame set-up can hand FlowPixel.
RawState setUpState(FuzzedDataProvider& in) {
    InData data{};
    data.downsample_x = {in.ConsumeIntegralInRange<int32_t>(1, INT32_MAX), in.ConsumeIntegralInRange<uint32_t>(1, UINT32_MAX)};
    data.downsample_y = {in.ConsumeIntegralInRange<int32_t>(1, INT32_MAX), in.ConsumeIntegralInRange<uint32_t>(1, UINT32_MAX)};
    data.pixel_aspect_ratio = {in.ConsumeIntegralInRange<int32_t>(1, INT32_MAX),
                               in.ConsumeIntegralInRange<uint32_t>(1, UINT32_MAX)};
    const vant::ScaleFactors scale = vant::computeScaleFactors(data);

    const int32_t layerWidth = in.ConsumeIntegralInRange<int32_t>(0, INT32_MAX);
    const int32_t layerHeight = in.ConsumeIntegralInRange<int32_t>(0, INT32_MAX);
    const int32_t originX = in.ConsumeIntegral<int32_t>();
    const int32_t originY = in.ConsumeIntegral<int32_t>();
    const double a1 = fixedToDouble(consumeFixed(in)) * 0.4;
    const double a2 = fixedToDouble(consumeFixed(in)) * 0.4;
    const double fo = fixedToDouble(consumeFixed(in)) + 0.0001;
    const bool finer = in.ConsumeBool();

    RawState r{};
    r.maxX = in.ConsumeIntegralInRange<int32_t>(0, 32767);
    r.maxY = in.ConsumeIntegralInRange<int32_t>(0, 32767);
    r.toFullX = scale.toFullX;
    r.toFullY = scale.toFullY;
    r.fromFullX = scale.fromFullX;
    r.fromFullY = scale.fromFullY;
    r.softening = std::pow(2.0, fo * 10.0);
    const double k = (fo + fo) + 1.0;
    const double w = static_cast<double>(layerWidth) / scale.aspectInverse;
    const double h = static_cast<double>(layerHeight);
    const double diag = std::sqrt(h * h + w * w);
    r.strength1 = diag * ((finer ? a1 / 20.0 : a1) * k);
    r.strength2 = diag * ((finer ? a2 / 20.0 : a2) * k);
    r.knot1X = fixedToDouble(consumeFixed(in)) - static_cast<double>(originX);
    r.knot1Y = fixedToDouble(consumeFixed(in)) - static_cast<double>(originY);
    r.knot2X = fixedToDouble(consumeFixed(in)) - static_cast<double>(originX);
    r.knot2Y = fixedToDouble(consumeFixed(in)) - static_cast<double>(originY);
    r.footprintScale = static_cast<double>(in.ConsumeIntegral<int32_t>()) * 0.25 + 0.25;
    r.tileEdges = in.ConsumeBool();
    r.offsetX = in.ConsumeIntegral<int32_t>();
    r.offsetY = in.ConsumeIntegral<int32_t>();
    r.quality = in.ConsumeBool() ? kQualityHigh : kQualityLow;
    r.x = in.ConsumeIntegral<int32_t>();
    r.y = in.ConsumeIntegral<int32_t>();
    return r;
}

// The conditions under which Tile Edges must keep every sample inside.
// Inputs up to 32768 pixels a side: beyond that a position has no 16.16
// value. Any other value of the state, however extreme, must still leave
// the sample inside.
bool positionsAddressable(const RawState& r) {
    return r.maxX >= 0 && r.maxY >= 0 && r.maxX <= 32767 && r.maxY <= 32767;
}

// Inside [0, max] along one axis, and inside the band the radius leaves on
// the area path (one 16.16 step of slack for the truncation of both ends).
void checkAxis(const char* axis, Fixed position16, int32_t max, Fixed radius16, bool area) {
    const int64_t p = position16;
    const int64_t limit = int64_t{max} * 65536;
    if (p < 0 || p > limit) fail(axis, static_cast<double>(p), static_cast<double>(limit), 0, 0);
    if (!area) return;
    const int64_t inset = int64_t{radius16} - kFixedHalf;
    if (inset + inset >= limit) return;  // the band is empty: the middle is taken
    if (p + 1 < inset || p + inset > limit + 1)
        fail(axis, static_cast<double>(p), static_cast<double>(limit), static_cast<double>(inset), 1);
}

template <typename Pixel>
void runFlowPixel(const RawState& r, bool checkInside) {
    gState = &r;
    InData data{};
    data.quality = r.quality;
    EffectWorld source{};

    vant::FlowState<Pixel> s{};
    s.maxX = r.maxX;
    s.maxY = r.maxY;
    s.toFullX = r.toFullX;
    s.toFullY = r.toFullY;
    s.fromFullX = r.fromFullX;
    s.fromFullY = r.fromFullY;
    s.softening = r.softening;
    s.knot1X = r.knot1X;
    s.knot1Y = r.knot1Y;
    s.strength1 = r.strength1;
    s.knot2X = r.knot2X;
    s.knot2Y = r.knot2Y;
    s.strength2 = r.strength2;
    s.footprintScale = r.footprintScale;
    s.tileEdges = r.tileEdges;
    s.offsetX = r.offsetX;
    s.offsetY = r.offsetY;
    s.sampleParams.src = &source;
    s.inData = &data;
    s.subpixelSample = &recordSample<Pixel>;
    s.areaSample = &recordSample<Pixel>;

    gRecorded = Recorded{};
    Pixel out{};
    const HostError code = vant::FlowPixel<Pixel>(&s, r.x, r.y, nullptr, &out);
    if (code != kErrNone || gRecorded.calls != 1) fail("not exactly one sampling call", code, gRecorded.calls, 0, 0);

    const bool area = r.quality == kQualityHigh;
    const SampleParams& p = gRecorded.params;
    if (area) {
        // Half a pixel up to 64.5 pixels, and the area of that box.
        for (const Fixed radius : {p.x_radius, p.y_radius})
            if (radius < kFixedHalf || radius > 0x408000) fail("radius out of range", radius, 0, 0, 0);
        const int64_t box = int64_t{p.x_radius} * p.y_radius;
        if (p.area != static_cast<Fixed>((box >> 16) << 2)) fail("area of the box", p.area, p.x_radius, p.y_radius, 0);
    } else if (p.x_radius != 0 || p.y_radius != 0 || p.area != 0) {
        fail("point sample with a footprint", p.x_radius, p.y_radius, p.area, 0);
    }
    if (p.src != &source) fail("source world not passed on", 0, 0, 0, 0);

    if (checkInside && r.tileEdges) {
        checkAxis("x outside the input", gRecorded.x, r.maxX, p.x_radius, area);
        checkAxis("y outside the input", gRecorded.y, r.maxY, p.y_radius, area);
    }
    gState = nullptr;
}

// The depth dispatch: the same body behind all three instances.
void runAllDepths(const RawState& r, bool checkInside, uint8_t depth) {
    switch (depth % 3) {
        case 0: runFlowPixel<Pixel8>(r, checkInside); break;
        case 1: runFlowPixel<Pixel16>(r, checkInside); break;
        default: runFlowPixel<PixelFloat>(r, checkInside); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider in(bytes, size);
    const uint8_t shape = in.ConsumeIntegral<uint8_t>();
    const uint8_t depth = in.ConsumeIntegral<uint8_t>();
    switch (shape % 3) {
        case 0: checkMirror(in); break;
        case 1: {
            const RawState r = rawState(in);
            runAllDepths(r, positionsAddressable(r), depth);
            break;
        }
        default: {
            const RawState r = setUpState(in);
            runAllDepths(r, positionsAddressable(r), depth);
            break;
        }
    }
    return 0;
}
