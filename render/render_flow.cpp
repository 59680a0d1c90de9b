/*
 * Turns the parameters of one frame into numbers that hold for all its pixels, then lets the host
 * walk the output with them. One template body serves the three depths, with the suites and
 * function types taken from PixelDepth. The parameters are read first, then the scaled amounts
 * choose between a plain copy and the field. For the field, the state is wiped, filled and given
 * its sampler before the iterate call, because the pixel function reads it from then on. That
 * state lives on the stack of renderFlow, so it is valid just as long as that call runs.
 */
#include "render/render_flow.h"

#include <algorithm>
#include <cstring>

#include "params/params.h"
#include "render/flow_pixel.h"
#include "render/flow_state.h"
#include "render/pixel_depth.h"

namespace vant {
namespace {

// Frame set-up constants; the expressions that use them keep their grouping, which decides the last bits.
// Amount slider units to force units: the zero test and every strength are made on the scaled amounts.
constexpr double kAmountScale = 0.4;
// Added to Falloff before softening and k are made from it: Falloff 0 gives softening 2^0.001, not 1.
constexpr double kFalloffOffset = 0.0001;
// Finer Controls divides the scaled amounts by this (a division: a product by 0.05 rounds differently).
constexpr double kFinerControlsDivisor = 20.0;

// Rectangle and origin arithmetic is done in 64 bits and narrowed with a
// clamp, so that no pair of host values can overflow a 32-bit sum.
int32_t toInt32Clamped(int64_t v) {
    // The clamp has to come before the cast: INT32_MAX − INT32_MIN = 4294967295 becomes INT32_MAX
    // here, where a bare cast would give −1.
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Checks a parameter out into def, hands it to take, checks it in again.
// A refused checkout ends the read with the host's code.
template <typename Take>
HostError readParam(const InData& in, int32_t index, Take take) {
    ParamDef def;
    std::memset(&def, 0, sizeof def);
    const HostError err =
        in.inter->checkout_param(in.effect_ref, index, in.current_time, in.time_step, in.time_scale, &def);
    if (err != kErrNone) return err;
    // take copies what it needs before the check-in, as def is handed back to the host right
    // after.
    take(def);
    in.inter->checkin_param(in.effect_ref, &def);  // its code tells the effect nothing it can act on
    return kErrNone;
}

// Values as the host gives them, before any scaling: the amounts still lack kAmountScale, and the
// knots are fixed-point positions not yet moved by the output origin.
struct FrameParams {
    double amount1 = 0.0;
    double amount2 = 0.0;
    double falloff = 0.0;
    int32_t tileEdges = 0;
    int32_t finerControls = 0;
    int32_t antialiasing = 0;
    Fixed knot1X = 0, knot1Y = 0, knot2X = 0, knot2Y = 0;
};

HostError readCheckbox(const InData& in, int32_t index, int32_t& value) {
    return readParam(in, index, [&](const ParamDef& d) { value = d.u.checkbox.value; });
}

HostError readPopup(const InData& in, int32_t index, int32_t& value) {
    return readParam(in, index, [&](const ParamDef& d) { value = d.u.popup.value; });
}

HostError readPoint(const InData& in, int32_t index, Fixed& x, Fixed& y) {
    return readParam(in, index, [&](const ParamDef& d) {
        x = d.u.point.x_value;
        y = d.u.point.y_value;
    });
}

// All eight, in this order, at the frame's time; the first refusal ends it.
HostError readFrameParams(const InData& in, FrameParams& p) {
    HostError err = kErrNone;
    // Stores each code and tells whether to go on. The && chain stops at the first false, so err
    // is left holding that refusal, or kErrNone after the last read.
    const auto ok = [&err](HostError e) { return (err = e) == kErrNone; };
    (void)(ok(readParamDouble(in, kParamAmount1, p.amount1)) && ok(readParamDouble(in, kParamAmount2, p.amount2)) &&
           ok(readParamDouble(in, kParamFalloff, p.falloff)) && ok(readCheckbox(in, kParamTileEdges, p.tileEdges)) &&
           ok(readCheckbox(in, kParamFinerControls, p.finerControls)) &&
           ok(readPopup(in, kParamAntialiasing, p.antialiasing)) && ok(readPoint(in, kParamKnot1, p.knot1X, p.knot1Y)) &&
           ok(readPoint(in, kParamKnot2, p.knot2X, p.knot2Y)));
    return err;
}

HostError zeroAmountCopy(const RenderContext& context) {
    const InData& in = *context.inData;
    if (context.smartExtra == nullptr) {
        return in.utils->copy(in.effect_ref, context.inputWorld, context.outputWorld, nullptr, nullptr);
    }
    // Under Smart Render the two worlds can have different origins, so equal buffer positions need
    // not show the same point and explicit rectangles are needed.
    const CopyRects rects = zeroAmountCopyRects(*context.inputWorld, *context.outputWorld);
    return in.utils->copy(in.effect_ref, context.inputWorld, context.outputWorld, &rects.source,
                          &rects.destination);
}

// The per-pixel instance each depth hands to its iterate service.
constexpr PixelFunc8 flowPixelFor(const Pixel8*) { return &FlowPixel8; }
constexpr PixelFunc16 flowPixelFor(const Pixel16*) { return &FlowPixel16; }
constexpr PixelFuncFloat flowPixelFor(const PixelFloat*) { return &FlowPixelFloat; }

template <typename Pixel>
HostError renderFlow(RenderContext& context) {
    using Depth = PixelDepth<Pixel>;
    InData& in = *context.inData;
    const EffectWorld& input = *context.inputWorld;
    EffectWorld& output = *context.outputWorld;

    const ScaleFactors scale = computeScaleFactors(in);
    // Width in square pixels: 1000 columns at a pixel aspect of 2/1 have aspectInverse 0.5 and
    // give 2000.
    const double widthSquare = static_cast<double>(in.width) / scale.aspectInverse;
    const double height = static_cast<double>(in.height);

    FrameParams p;
    if (const HostError err = readFrameParams(in, p); err != kErrNone) return err;  // nothing written

    double a1 = p.amount1 * kAmountScale;
    double a2 = p.amount2 * kAmountScale;
    const double fo = p.falloff + kFalloffOffset;

    // With both strengths zero the field moves nothing, so this returns before any state or suite
    // is set up. One nonzero amount is enough to take the full path.
    if (a1 == 0.0 && a2 == 0.0) return zeroAmountCopy(context);

    FlowState<Pixel> state{};
    // This also wipes the INT32_MAX default of rowEnd, so rowEnd has to be assigned again before
    // iterating.
    std::memset(static_cast<void*>(&state), 0, sizeof state);  // padding too: the geometry's bytes are a key

    // Outside Smart Render origins and offsets stay zero from the wipe. With an output origin of 5
    // and an input origin of 2 the offset is 3: output column 0 reads input column 3.
    if (context.smartExtra != nullptr) {
        state.originX = output.origin_x;
        state.originY = output.origin_y;
        state.offsetX = toInt32Clamped(int64_t{output.origin_x} - input.origin_x);
        state.offsetY = toInt32Clamped(int64_t{output.origin_y} - input.origin_y);
    }

    // Falloff 0.5 gives 2^5.001, about 32.02. A power of two is positive, which keeps the squared
    // distances away from zero even on a knot.
    state.softening = in.utils->pow(2.0, fo * 10.0);
    if (p.finerControls != 0) {
        a1 = a1 / kFinerControlsDivisor;
        a2 = a2 / kFinerControlsDivisor;
    }
    // Falloff 0.5 gives k = 2.0002. Amount 10 is then a1 = 4 and A1 = 8.0008, and a 300 by 400
    // square-pixel frame with diagonal 500 gets strength 4000.4; Finer Controls makes that 200.02.
    const double k = (fo + fo) + 1.0;
    const double A1 = a1 * k;
    const double A2 = a2 * k;
    const double diag = in.utils->sqrt(height * height + widthSquare * widthSquare);
    state.strength1 = diag * A1;
    state.strength2 = diag * A2;

    state.maxX = toInt32Clamped(int64_t{input.width} - 1);
    state.maxY = toInt32Clamped(int64_t{input.height} - 1);
    state.toFullX = scale.toFullX;
    state.toFullY = scale.toFullY;
    state.fromFullX = scale.fromFullX;
    state.fromFullY = scale.fromFullY;
    // Moves the knots into output-buffer coordinates, where pixels are counted: a knot at 100.5
    // with an output origin of −20 lands at 120.5.
    state.knot1X = fixedToDouble(p.knot1X) - static_cast<double>(state.originX);
    state.knot1Y = fixedToDouble(p.knot1Y) - static_cast<double>(state.originY);
    state.knot2X = fixedToDouble(p.knot2X) - static_cast<double>(state.originX);
    state.knot2Y = fixedToDouble(p.knot2Y) - static_cast<double>(state.originY);
    // Popup choices count from 1: 1 gives 0.5, 2 gives 0.75 and 3 gives 1.0.
    state.footprintScale = static_cast<double>(p.antialiasing) * 0.25 + 0.25;
    state.tileEdges = p.tileEdges != 0;
    state.effectRef = in.effect_ref;
    state.sampleParams.src = context.inputWorld;
    state.inData = &in;

    const auto* sampling =
        static_cast<const typename Depth::SamplingSuite*>(context.suites.acquireSuite(Depth::samplingSuiteName, kSuiteVersion1));
    // Just the sampler for the current quality is set and the other stays null, so the pixel
    // function must choose by the same quality value.
    if (in.quality == kQualityHigh) {
        state.areaSample = sampling->area_sample;
        if (state.areaSample == nullptr) return kErrBadCallbackParam;
    } else {
        state.subpixelSample = sampling->subpixel_sample;
        if (state.subpixelSample == nullptr) return kErrBadCallbackParam;
    }

    // This handler is local to the frame, and its scope reaches past the iterate call that uses
    // the suite.
    SuiteHandler frameSuites(in.basic_suite);
    const auto* iterate =
        static_cast<const typename Depth::IterateSuite*>(frameSuites.acquireSuite(Depth::iterateSuiteName, kSuiteVersion1));
    if (iterate->iterate == nullptr) return kErrBadCallbackParam;

    const Rect area = output.extent_hint;
    // The smaller bound wins: a hint ending at 1920 over an output 1900 wide gives 1900, so no
    // positions are prepared past the buffer.
    state.rowEnd = std::min(area.right, output.width);
    const int32_t progressFinal = toInt32Clamped(int64_t{area.bottom} - area.top);
    // The null pointer is never read; its type alone picks the flowPixelFor overload.
    return iterate->iterate(&in, 0, progressFinal, nullptr, &area, &state,
                            flowPixelFor(static_cast<const Pixel*>(nullptr)), &output);
}

}  // namespace

// Pixel aspect 2/1 at half resolution gives fromFullX 0.25 and toFullX 4, but fromFullY 0.5 and
// toFullY 2, since the aspect enters along x alone. The ratios need nonzero numerators and
// denominators to give finite factors.
ScaleFactors computeScaleFactors(const InData& in) {
    ScaleFactors s;
    s.aspectInverse = static_cast<double>(in.pixel_aspect_ratio.den) / static_cast<double>(in.pixel_aspect_ratio.num);
    s.fromFullX = (static_cast<double>(in.downsample_x.num) * s.aspectInverse) / static_cast<double>(in.downsample_x.den);
    s.fromFullY = static_cast<double>(in.downsample_y.num) / static_cast<double>(in.downsample_y.den);
    s.toFullX = 1.0 / s.fromFullX;
    s.toFullY = 1.0 / s.fromFullY;
    return s;
}

HostError readParamDouble(const InData& in, int32_t index, double& value) {
    return readParam(in, index, [&](const ParamDef& d) { value = fixedToDouble(d.u.fixed_slider.value); });
}

CopyRects zeroAmountCopyRects(const EffectWorld& input, const EffectWorld& output) {
    // dx and dy lead from input to output positions, the opposite sign of offsetX and offsetY in
    // the frame state.
    const int64_t dx = int64_t{input.origin_x} - output.origin_x;
    const int64_t dy = int64_t{input.origin_y} - output.origin_y;
    const Rect& e = input.extent_hint;
    const int64_t L = e.left + dx, T = e.top + dy, R = e.right + dx, B = e.bottom + dy;

    // An empty extent hint keeps these defaults, so the destination is the whole output.
    int64_t dl = 0, dt = 0, dr = output.width, db = output.height;
    if (L < R && T < B) {
        dl = std::max<int64_t>(L, 0);
        dt = std::max<int64_t>(T, 0);
        dr = std::min<int64_t>(R, output.width);
        db = std::min<int64_t>(B, output.height);
    }
    CopyRects rects;
    rects.destination = {toInt32Clamped(dl), toInt32Clamped(dt), toInt32Clamped(dr), toInt32Clamped(db)};
    // Input origin 0, output origin 10, extent 0 to 100 and output width 50 give dx = −10: the
    // extent moves to −10 to 90, the destination is 0 to 50 and the source 10 to 60.
    rects.source = {toInt32Clamped(dl - dx), toInt32Clamped(dt - dy), toInt32Clamped(dr - dx),
                    toInt32Clamped(db - dy)};
    return rects;
}

// The template has internal linkage, so these three instances are how other files reach it.
HostError RenderFlow8(RenderContext& context) { return renderFlow<Pixel8>(context); }
HostError RenderFlow16(RenderContext& context) { return renderFlow<Pixel16>(context); }
HostError RenderFlowFloat(RenderContext& context) { return renderFlow<PixelFloat>(context); }

}  // namespace vant
