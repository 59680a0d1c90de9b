// The per-pixel flow: displaced source positions, the high-quality footprint,
// edge mirroring and the conversion to 16.16, checked against the force law
// written out here step by step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "render/flow_pixel.h"
#include "tests/fakehost/fake_host.h"

namespace {

using fakehost::FakeHost;
using vant::FlowState;

// Position in output pixels, the same units as px and py. The strength is signed, and zero
// switches the knot off.
struct Knot {
    double x, y, strength;
};

struct FieldCase {
    const char* name;
    int32_t px, py;                 // output pixel
    Knot k1, k2;
    // Factors that take an offset in output pixels to the full-size space where the force is
    // computed; the displacement is scaled back by their reciprocals.
    double toFullX, toFullY;        // from/to are reciprocals
    double softening;
    int32_t offsetX, offsetY;
    bool tileEdges;
    // Largest source coordinate on each axis, the bound that tiling reflects about, so it is one
    // less than the pixel count.
    int32_t maxX, maxY;
    double footprintScale;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the struct's bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

// --- the force law, written out ---
struct Disp {
    double x, y;
};

// Each knot pushes along the line from itself to the pixel with f = strength ÷ (distance² +
// softening), and the displacement is f times the offset. With both factors 1, offset (3, 4),
// softening 25 and strength 100, f = 100 ÷ 50 = 2 and the displacement is (6, 8). Softening keeps
// the division finite on the knot itself.
Disp lawAt(const FieldCase& c, double ux1, double uy1, double ux2, double uy2) {
    const double fromX = 1.0 / c.toFullX, fromY = 1.0 / c.toFullY;
    const double dx1 = ux1 * c.toFullX, dy1 = uy1 * c.toFullY;
    // The grouping of this sum is deliberate. Results are compared for equality after conversion
    // to 16.16, and adding the terms in another order could round differently and shift the last
    // bit.
    const double f1 = c.k1.strength / ((dx1 * dx1 + c.softening) + dy1 * dy1);
    const double dx2 = ux2 * c.toFullX, dy2 = uy2 * c.toFullY;
    const double f2 = c.k2.strength / ((dx2 * dx2 + c.softening) + dy2 * dy2);
    return {(f1 * dx1) * fromX + (f2 * dx2) * fromX, (f1 * dy1) * fromY + (f2 * dy2) * fromY};
}

// 16.16 by truncation toward zero; anything an int32 cannot hold is the
// most negative value.
Fixed toFixedTruncated(double pixels) {
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. 32768 pixels give 2147483648 and so become INT32_MIN; NaN fails both
    // comparisons and ends there too.
    const double t = std::trunc(pixels * 65536.0);
    return (t >= -2147483648.0 && t <= 2147483647.0) ? static_cast<Fixed>(t) : INT32_MIN;
}

// The fold for positions at most one period outside [0, period): inside the
// inset is added; to the left or right the position is reflected about the
// bound. Grouped as the fold rule groups it.
double foldOnce(double s, double period, double inset, double bound) {
    // With period 99, inset 0 and bound 99, s = −1 gives 99 − 98 = 1. With period 95 and inset 2
    // it gives 99 − (94 + 2) = 3.
    if (s < 0) return bound - ((s + period) + inset);
    // s equal to the period takes this branch and gives bound − inset, the top of the band, so the
    // fold is continuous there.
    if (s >= period) return bound - ((s - period) + inset);
    return s + inset;
}

struct Expected {
    Fixed x16, y16;
    Fixed xRadius, yRadius, area;  // area path only
};

// The order is displacement, then offset, then folding, then conversion. Folding before the offset
// was added could leave the position outside the source again.
Expected expectedPoint(const FieldCase& c) {
    const double X = c.px, Y = c.py;
    const Disp d = lawAt(c, X - c.k1.x, Y - c.k1.y, X - c.k2.x, Y - c.k2.y);
    double sx = (X + d.x) + c.offsetX, sy = (Y + d.y) + c.offsetY;
    if (c.tileEdges) {
        sx = foldOnce(sx, c.maxX, 0, c.maxX);
        sy = foldOnce(sy, c.maxY, 0, c.maxY);
    }
    return {toFixedTruncated(sx), toFixedTruncated(sy), 0, 0, 0};
}

Expected expectedArea(const FieldCase& c) {
    const double X = c.px, Y = c.py;
    const double ux1 = X - c.k1.x, uy1 = Y - c.k1.y, ux2 = X - c.k2.x, uy2 = Y - c.k2.y;
    const Disp d = lawAt(c, ux1, uy1, ux2, uy2);
    // The displacement is evaluated again one output pixel to the right and one below; the change
    // between neighbours measures how far the image is stretched here.
    const Disp right = lawAt(c, ux1 + 1, uy1, ux2 + 1, uy2);
    const Disp down = lawAt(c, ux1, uy1 + 1, ux2, uy2 + 1);
    // The larger of the two changes sets the radius on each axis, scaled and then capped at 64
    // pixels. The cap applies after scaling, so footprintScale cannot raise it.
    const double rx = std::min(64.0, std::max(std::fabs(d.x - right.x), std::fabs(d.x - down.x)) * c.footprintScale);
    const double ry = std::min(64.0, std::max(std::fabs(d.y - right.y), std::fabs(d.y - down.y)) * c.footprintScale);
    Expected e{};
    // 0x8000 is half a pixel in 16.16, so an unstretched pixel still covers itself and a radius
    // lies between 0.5 and 64.5.
    e.xRadius = 0x8000 + toFixedTruncated(rx);
    e.yRadius = 0x8000 + toFixedTruncated(ry);
    // Four times the product of the radii, the area of the full rectangle. Two radii of 0x8000
    // give 0x40000000, shifted to 0x4000 and then 0x10000, one square pixel. The product needs 64
    // bits: at 64.5 pixels it is far beyond int32. Shifting right first drops low bits, so the
    // order of the shifts affects the result.
    e.area = static_cast<Fixed>(((static_cast<int64_t>(e.xRadius) * e.yRadius) >> 16) << 2);
    double sx = (X + d.x) + c.offsetX, sy = (Y + d.y) + c.offsetY;
    if (c.tileEdges) {
        // Axes at 0 and maxX − 2·rx, the inset added after folding.
        sx = foldOnce(sx, c.maxX - (rx + rx), rx, c.maxX);
        // The inset is ry without the half pixel that yRadius carries. foldOnce needs a positive
        // period, so tiled cases must keep 2·ry below maxY.
        sy = foldOnce(sy, c.maxY - (ry + ry), ry, c.maxY);
    }
    e.x16 = toFixedTruncated(sx);
    e.y16 = toFixedTruncated(sy);
    return e;
}

template <typename Pixel>
FlowState<Pixel> stateFor(const FieldCase& c, FakeHost& host, const EffectWorld* source) {
    // Value-initialised, so the radii and area in sampleParams start at zero, which later checks
    // rely on. The sampler pointers are not set here; each test binds those its path will call.
    FlowState<Pixel> s{};
    s.maxX = c.maxX;
    s.maxY = c.maxY;
    s.toFullX = c.toFullX;
    s.toFullY = c.toFullY;
    // Computed as the same reciprocals lawAt uses, so both sides multiply by identical doubles.
    s.fromFullX = 1.0 / c.toFullX;
    s.fromFullY = 1.0 / c.toFullY;
    s.softening = c.softening;
    s.knot1X = c.k1.x;
    s.knot1Y = c.k1.y;
    s.strength1 = c.k1.strength;
    s.knot2X = c.k2.x;
    s.knot2Y = c.k2.y;
    s.strength2 = c.k2.strength;
    s.footprintScale = c.footprintScale;
    s.tileEdges = c.tileEdges;
    s.originX = 7777;  // not read per pixel: a value here must change nothing
    s.originY = -7777;
    s.offsetX = c.offsetX;
    s.offsetY = c.offsetY;
    s.effectRef = &host;
    s.sampleParams.src = source;
    // The pixel functions choose their path from the quality in this record. The state only points
    // at it, so the host must outlive the state.
    s.inData = &host.in;
    return s;
}

// Overloads selected by pixel type, binding both samplers so that a test may take either path.
void bindSamplers(FlowState<Pixel8>& s, FakeHost& h) {
    s.subpixelSample = h.sampling8.subpixel_sample;
    s.areaSample = h.sampling8.area_sample;
}
void bindSamplers(FlowState<Pixel16>& s, FakeHost& h) {
    s.subpixelSample = h.sampling16.subpixel_sample;
    s.areaSample = h.sampling16.area_sample;
}
void bindSamplers(FlowState<PixelFloat>& s, FakeHost& h) {
    s.subpixelSample = h.samplingFloat.subpixel_sample;
    s.areaSample = h.samplingFloat.area_sample;
}

// FarSourceBecomesTheMostNegativePosition picks its row by index 8, so new rows belong at the end.
// Tiled rows must displace the source by no more than one period outside the range, since foldOnce
// folds just once: tile_folds_past_right lands near 157 with maxX 99.
const FieldCase kFieldCases[] = {
    {"square_two_knots", 40, 35, {10, 20, 5000}, {300, 200, -3000}, 1, 1, 1024.710029, 0, 0, false, 399, 299, 0.75},
    {"fractional_knots_offset", 123, 77, {100.5, 20.25, 26436.648367}, {640.75, 480.5, -1321.8}, 1, 1, 1.000693,
     10, 5, false, 999, 599, 0.5},
    {"half_res_aspect_2", 17, 9, {30, 12, -900}, {-40, 60, 2500}, 4, 2, 33.0, 5, -3, false, 199, 99, 1.0},
    {"aspect_10_11", 250, 130, {200, 100, 12000}, {500, 400, 0}, 10.0 / 11.0, 1, 64.0, -12, 8, false, 719, 479, 0.75},
    {"on_knot1_other_acts", 50, 60, {50, 60, 800}, {90, 20, 4000}, 1, 1, 16.0, 0, 0, false, 199, 199, 0.75},
    {"tile_inside", 60, 40, {64, 48, 30}, {10, 10, 0}, 1, 1, 1024.0, 0, 0, true, 127, 95, 0.75},
    {"tile_folds_past_right", 95, 40, {80, 40, 2000}, {0, 0, 0}, 1, 1, 256.0, 0, 0, true, 99, 79, 0.5},
    {"tile_folds_past_top", 30, 3, {30, 20, 1500}, {0, 0, 0}, 1, 1, 100.0, 0, 0, true, 99, 79, 0.5},
    {"far_outside_no_tile", 10, 10, {11, 10, 1e12}, {0, 0, 0}, 1, 1, 1.0, 0, 0, false, 99, 99, 1.0},
};

class FlowPixelField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FlowPixelField, PointPathSamplesAtTheDisplacedPosition) {
    const FieldCase& c = GetParam();
    FakeHost host;
    host.in.quality = kQualityLow;
    host.sampleCode = 37;  // passed through unchanged
    EffectWorld source{};
    auto state = stateFor<Pixel8>(c, host, &source);
    // Only the point sampler is bound, as low quality must not reach the area sampler.
    state.subpixelSample = host.sampling8.subpixel_sample;
    Pixel8 out{};

    EXPECT_EQ(vant::FlowPixel8(&state, c.px, c.py, nullptr, &out), 37);

    ASSERT_EQ(host.samples.size(), 1u);
    const auto& s = host.samples[0];
    const Expected e = expectedPoint(c);
    EXPECT_EQ(s.function, "subpixel8");
    EXPECT_EQ(s.effect, &host);
    EXPECT_EQ(s.x, e.x16);
    EXPECT_EQ(s.y, e.y16);
    EXPECT_EQ(s.dst, &out);
    EXPECT_EQ(s.params.src, &source);
    // The point path leaves the footprint at zero rather than filling in the half-pixel minimum.
    EXPECT_EQ(s.params.x_radius, 0);
    EXPECT_EQ(s.params.y_radius, 0);
    EXPECT_EQ(s.params.area, 0);
}

TEST_P(FlowPixelField, AreaPathSizesTheFootprintByTheLocalStretch) {
    const FieldCase& c = GetParam();
    FakeHost host;
    host.in.quality = kQualityHigh;
    EffectWorld source{};
    auto state = stateFor<Pixel8>(c, host, &source);
    state.areaSample = host.sampling8.area_sample;
    Pixel8 out{};

    EXPECT_EQ(vant::FlowPixel8(&state, c.px, c.py, nullptr, &out), 0);

    ASSERT_EQ(host.samples.size(), 1u);
    const auto& s = host.samples[0];
    const Expected e = expectedArea(c);
    EXPECT_EQ(s.function, "area8");
    EXPECT_EQ(s.x, e.x16);
    EXPECT_EQ(s.y, e.y16);
    EXPECT_EQ(s.params.x_radius, e.xRadius);
    EXPECT_EQ(s.params.y_radius, e.yRadius);
    EXPECT_EQ(s.params.area, e.area);
    EXPECT_EQ(s.params.src, &source);
    EXPECT_EQ(s.dst, &out);
    // The footprint goes into a block of the call's own, never the record.
    EXPECT_EQ(state.sampleParams.x_radius, 0);
    // A real footprint is never zero, with a radius of at least 0x8000 and an area of at least
    // 0x10000, so a write into the shared record would show here.
    EXPECT_EQ(state.sampleParams.area, 0);
}

TEST_P(FlowPixelField, EveryDepthMakesTheSameCall) {
    const FieldCase& c = GetParam();
    // The value 2 checks that kQualityHigh alone selects the area path and that any other quality
    // falls back to point sampling.
    for (int32_t quality : {kQualityLow, kQualityHigh, 2}) {
        FakeHost host;
        host.in.quality = quality;
        EffectWorld source{};
        auto s8 = stateFor<Pixel8>(c, host, &source);
        auto s16 = stateFor<Pixel16>(c, host, &source);
        auto sF = stateFor<PixelFloat>(c, host, &source);
        bindSamplers(s8, host);
        bindSamplers(s16, host);
        bindSamplers(sF, host);
        Pixel8 p8{};
        Pixel16 p16{};
        PixelFloat pF{};
        vant::FlowPixel8(&s8, c.px, c.py, nullptr, &p8);
        vant::FlowPixel16(&s16, c.px, c.py, nullptr, &p16);
        vant::FlowPixelFloat(&sF, c.px, c.py, nullptr, &pF);
        ASSERT_EQ(host.samples.size(), 3u);
        const std::string path = quality == kQualityHigh ? "area" : "subpixel";
        EXPECT_EQ(host.samples[0].function, path + "8");
        EXPECT_EQ(host.samples[1].function, path + "16");
        EXPECT_EQ(host.samples[2].function, path + "Float");
        // The other depths are compared with the 8-bit call, whose absolute values the two tests
        // above establish.
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(host.samples[i].x, host.samples[0].x);
            EXPECT_EQ(host.samples[i].y, host.samples[0].y);
            EXPECT_EQ(host.samples[i].params.x_radius, host.samples[0].params.x_radius);
            EXPECT_EQ(host.samples[i].params.y_radius, host.samples[0].params.y_radius);
            EXPECT_EQ(host.samples[i].params.area, host.samples[0].params.area);
        }
        EXPECT_EQ(host.samples[1].dst, &p16);
        EXPECT_EQ(host.samples[2].dst, &pF);
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FlowPixelField, ::testing::ValuesIn(kFieldCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(FlowPixel, FarSourceBecomesTheMostNegativePosition) {
    // The pixel is one to the left of the knot, so f = 1e12 ÷ (1 + 1) and the source lies 5e11
    // pixels to the left, far outside 16.16.
    const FieldCase c = kFieldCases[8];  // strength 1e12 one pixel from the knot, no tiling
    FakeHost host;
    EffectWorld source{};
    auto state = stateFor<Pixel8>(c, host, &source);
    // Quality is left at the fake's default here, and just the point sampler is bound, so that
    // default has to select the point path.
    state.subpixelSample = host.sampling8.subpixel_sample;
    Pixel8 out{};
    vant::FlowPixel8(&state, c.px, c.py, nullptr, &out);
    ASSERT_EQ(host.samples.size(), 1u);
    EXPECT_EQ(host.samples[0].x, INT32_MIN);
    EXPECT_EQ(host.samples[0].y, 10 * 65536);  // the knot is on the pixel's row: no vertical pull
}

TEST(FlowPixel, BothStrengthsZeroSampleThePixelPlusTheOffset) {
    // The unequal scale factors 2 and 0.5 must have no effect: with no force the source is (40,
    // 17), whatever the scaling and softening.
    FieldCase c{"zero", 33, 21, {10, 10, 0}, {80, 60, 0}, 2, 0.5, 5.0, 7, -4, false, 99, 99, 0.75};
    for (int32_t quality : {kQualityLow, kQualityHigh}) {
        FakeHost host;
        host.in.quality = quality;
        EffectWorld source{};
        auto state = stateFor<Pixel8>(c, host, &source);
        bindSamplers(state, host);
        Pixel8 out{};
        vant::FlowPixel8(&state, c.px, c.py, nullptr, &out);
        ASSERT_EQ(host.samples.size(), 1u);
        EXPECT_EQ(host.samples[0].x, (33 + 7) * 65536);
        EXPECT_EQ(host.samples[0].y, (21 - 4) * 65536);
        if (quality == kQualityHigh) {
            // No stretch leaves the minimum footprint, half a pixel each way and one square pixel
            // in area.
            EXPECT_EQ(host.samples[0].params.x_radius, 0x8000);
            EXPECT_EQ(host.samples[0].params.y_radius, 0x8000);
            EXPECT_EQ(host.samples[0].params.area, 0x10000);
        }
    }
}

TEST(FlowPixel, OnAKnotTheNeighboursFeelItAndTheFootprintClamps) {
    // Scale factors 1, softening 1, Medium antialiasing, strength 500.
    FieldCase c{"clamp", 20, 30, {20, 30, 500}, {0, 0, 0}, 1, 1, 1.0, 0, 0, false, 99, 99, 0.75};
    FakeHost host;
    host.in.quality = kQualityHigh;
    EffectWorld source{};
    auto state = stateFor<Pixel8>(c, host, &source);
    state.areaSample = host.sampling8.area_sample;
    Pixel8 out{};
    // On the knot the offset is zero, so nothing moves. One pixel away f = 500 ÷ 2 = 250, a
    // displacement of 250; the change times 0.75 is 187.5, which is capped at 64.
    vant::FlowPixel8(&state, c.px, c.py, nullptr, &out);
    ASSERT_EQ(host.samples.size(), 1u);
    EXPECT_EQ(host.samples[0].x, 20 * 65536);  // no displacement on the knot itself
    EXPECT_EQ(host.samples[0].y, 30 * 65536);
    EXPECT_EQ(host.samples[0].params.x_radius, 0x408000);  // 64.5 pixels
    EXPECT_EQ(host.samples[0].params.y_radius, 0x408000);
    EXPECT_EQ(host.samples[0].params.area, 129 * 129 * 65536);
}

TEST(FlowPixel, SignOfTheStrengthDecidesInOrOut) {
    // Pixel 10 to the right of the knot, softening 1: f = S ÷ 101 and the
    // displacement is 10 f. A positive strength samples farther out (drawn
    // in), a negative one nearer the knot, at it when f = −1, beyond it below.
    struct Row {
        double strength;
        double expectedSourceX;
    };
    // Traced from pixel 60: 101 gives f = 1 and 60 + 10 = 70; −50.5 gives f = −0.5 and 55; −202
    // gives f = −2 and 60 − 20 = 40, ten pixels past the knot at 50.
    const Row rows[] = {{101.0, 70.0}, {-50.5, 55.0}, {-101.0, 50.0}, {-202.0, 40.0}};
    for (const Row& r : rows) {
        FieldCase c{"sign", 60, 20, {50, 20, r.strength}, {0, 0, 0}, 1, 1, 1.0, 0, 0, false, 999, 999, 1};
        FakeHost host;
        EffectWorld source{};
        auto state = stateFor<Pixel8>(c, host, &source);
        state.subpixelSample = host.sampling8.subpixel_sample;
        Pixel8 out{};
        vant::FlowPixel8(&state, c.px, c.py, nullptr, &out);
        ASSERT_EQ(host.samples.size(), 1u);
        EXPECT_EQ(host.samples[0].x, static_cast<Fixed>(r.expectedSourceX * 65536)) << r.strength;
        EXPECT_EQ(host.samples[0].y, 20 * 65536);
    }
}

// --- truncation to int32 ---

TEST(TruncToInt32, TowardZeroAndMostNegativeOutsideTheRange) {
    // INT32_MIN is both a genuine result and the out-of-range marker, so a caller cannot tell the
    // two apart. The range applies to the truncated value, which is why 2147483647.9 still gives
    // INT32_MAX.
    struct Row {
        double value;
        int32_t expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {-0.3 * 65536.0, -19660},  // toward zero, not −19661
        {19660.8, 19660},
        {-0.0, 0},
        {2147483647.0, INT32_MAX},
        {2147483647.9, INT32_MAX},
        {2147483648.0, INT32_MIN},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN},  // truncates to −2147483648, still representable
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN},
        {-1e300, INT32_MIN},
        {inf, INT32_MIN},
        {-inf, INT32_MIN},
        {std::numeric_limits<double>::quiet_NaN(), INT32_MIN},
    };
    for (const Row& r : rows) EXPECT_EQ(vant::truncToInt32(r.value), r.expected) << r.value;
}

// --- mirroring ---

struct MirrorRow {
    double s, expected;
};

TEST(MirrorCoordinate, PointPathReflectsWithoutRepeatingTheEdge) {
    // The pattern repeats every 198, twice the period. 100 gives 98, so column 99 appears once;
    // 250 is 250 − 198 = 52, and −250 mirrors to the same place.
    const MirrorRow rows[] = {{-1, 1},   {0, 0},     {99, 99},    {100, 98},  {198, 0},     {199, 1},
                              {-99, 99}, {-100, 98}, {250, 52},   {-250, 52}, {-0.5, 0.5},  {99.5, 98.5}};
    for (const MirrorRow& r : rows) EXPECT_EQ(vant::mirrorCoordinate(r.s, 99, 0, 99), r.expected) << r.s;
}

TEST(MirrorCoordinate, AreaPathAddsTheInsetAfterFolding) {
    // maxX 99, footprint 2: period 95, band [2, 97].
    const MirrorRow rows[] = {{0, 2}, {10, 12}, {95, 97}, {96, 96}, {-1, 3}, {190, 2}};
    for (const MirrorRow& r : rows) EXPECT_EQ(vant::mirrorCoordinate(r.s, 95, 2, 99), r.expected) << r.s;
}

TEST(MirrorCoordinate, ABandOfNoWidthFoldsToItsMiddle) {
    struct Row {
        // When the period is zero or negative there is nothing to fold over, and dividing by it
        // would be meaningless, so the result is bound ÷ 2 for any s. An inset of 6.5 with bound
        // 10 has period −3 and still gives 5.
        double s, period, inset, bound, expected;
    };
    const Row rows[] = {
        {0.0, 0, 0, 0, 0.0},        // one-pixel-wide input: column 0
        {-37.5, 0, 0, 0, 0.0},
        {12345.0, 0, 0, 0, 0.0},
        {40.0, 10 - 2 * 5.0, 5.0, 10, 5.0},   // footprint exactly half the input
        {40.0, 10 - 2 * 6.5, 6.5, 10, 5.0},   // footprint wider than the input
        {-1e9, 20 - 2 * 12.0, 12.0, 20, 10.0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(vant::mirrorCoordinate(r.s, r.period, r.inset, r.bound), r.expected) << r.s << " " << r.period;
}

TEST(MirrorCoordinate, FarPositionsFoldExactlyInFloat64) {
    // s ÷ 99 is beyond the int32 range; the fold of an integral s is
    // t = s mod 198, then t or 198 − t.
    const int64_t positions[] = {1000000000000LL, -1000000000000LL, 212600881053LL, 999999999999999LL,
                                 -4611686018427387904LL};
    for (int64_t s : positions) {
        int64_t t = s % 198;
        // The remainder takes the sign of the dividend in C++, so a negative position is moved up
        // into [0, 198) first.
        if (t < 0) t += 198;
        const double expected = static_cast<double>(t <= 99 ? t : 198 - t);
        // Each position converts to double without rounding, being either below 2^53 in size or a
        // power of two, so the integer result can be compared for equality.
        EXPECT_EQ(vant::mirrorCoordinate(static_cast<double>(s), 99, 0, 99), expected) << s;
    }
}

TEST(MirrorCoordinate, AnyFiniteInputLandsInTheBand) {
    // A fixed seed makes a failure repeatable with the same standard library.
    std::mt19937_64 rng(20261222);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 300);
    struct Band {
        // Each row keeps bound = period + 2 × inset, for example 95 + 4 = 99; the upper limit
        // checked below, bound − inset, depends on it.
        double period, inset, bound;
    };
    const Band bands[] = {{99, 0, 99}, {95, 2, 99}, {1, 0, 1}, {0.25, 0.375, 1}, {0x1p-29, 3.5 - 0x1p-30, 7},
                          {2147483646, 0, 2147483646}, {3, 32, 67}};
    for (const Band& b : bands) {
        for (int i = 0; i < 20000; ++i) {
            // The random exponent spreads sizes from below 2^−30 up to 2^300, so tiny offsets next
            // to an edge and positions far beyond any integer type are both covered.
            const double s = unit(rng) * std::ldexp(1.0, exponent(rng));
            const double m = vant::mirrorCoordinate(s, b.period, b.inset, b.bound);
            ASSERT_GE(m, b.inset) << "s=" << s << " period=" << b.period;
            ASSERT_LE(m, b.bound - b.inset) << "s=" << s << " period=" << b.period;
        }
    }
}

}  // namespace

namespace {

TEST(FlowPixel, TiledSourcesOfABandWithNoWidthSampleItsMiddle) {
    struct Row {
        const char* name;
        int32_t maxX, maxY, quality;
        // Expected positions are bound ÷ 2. For the narrow input the periods are 101 − 128 = −27
        // and 127 − 128 = −1, so the source is placed at (50.5, 63.5).
        Fixed x16, y16;
    };
    // A strong knot beside the pixel: the source lands far outside, and the
    // footprint is clamped to 64 so that 2 × 64 ≥ maxX on the area path.
    const Row rows[] = {
        {"one_pixel_input_point", 0, 0, kQualityLow, 0, 0},
        {"one_pixel_input_area", 0, 0, kQualityHigh, 0, 0},
        {"narrow_input_area", 101, 127, kQualityHigh, static_cast<Fixed>(50.5 * 65536), 127 * 65536 / 2},
    };
    for (const Row& r : rows) {
        // With the knot diagonally next to the pixel, the squared distance is 2 and f = 1e7 ÷ 3,
        // so both axes are thrown millions of pixels away. Unfolded, that would convert to
        // INT32_MIN.
        FieldCase c{r.name, 3, 2, {4, 3, 1e7}, {0, 0, 0}, 1, 1, 1.0, 0, 0, true, r.maxX, r.maxY, 1.0};
        FakeHost host;
        host.in.quality = r.quality;
        EffectWorld source{};
        auto state = stateFor<Pixel8>(c, host, &source);
        bindSamplers(state, host);
        Pixel8 out{};
        vant::FlowPixel8(&state, c.px, c.py, nullptr, &out);
        ASSERT_EQ(host.samples.size(), 1u);
        EXPECT_EQ(host.samples[0].x, r.x16) << r.name;
        EXPECT_EQ(host.samples[0].y, r.y16) << r.name;
    }
}

}  // namespace
