// The per-pixel flow at the edges of its number range: the fold keeps every
// position inside its band, also where the remainder's rounding used to
// leave it a little outside (inputs found by fuzz_flow), a position that
// overflowed folds to the middle, and a footprint never has a negative size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/flow_pixel.h"

namespace {

struct FoldCase {
    const char* name;
    double s, inset, bound;
};

void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }

class FoldStaysInBand : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldStaysInBand, ResultLiesBetweenInsetAndBoundMinusInset) {
    const FoldCase& c = GetParam();
    const double period = c.bound - (c.inset + c.inset);
    const double folded = vant::mirrorCoordinate(c.s, period, c.inset, c.bound);
    EXPECT_GE(folded, c.inset);
    EXPECT_LE(folded, c.bound - c.inset);
}

// Each of these folded outside the band before the fold clamped its result:
// the first by the rounding of a far position's remainder, the others by the
// smallest negative number, whose remainder rounds up to the whole period.
INSTANTIATE_TEST_SUITE_P(
    RoundingAtTheAxes, FoldStaysInBand,
    ::testing::Values(FoldCase{"far position, tiny inset", 9068140.8330341727, 2.0980877970089296e-05, 2279.0},
                      FoldCase{"smallest negative, inset 8.7", -4.9406564584124654e-324, 8.728416721365981, 3609.0},
                      FoldCase{"smallest negative, inset 20.4", -4.9406564584124654e-324, 20.44900856634731, 897.0},
                      FoldCase{"far negative, inset 44", 70132.5938195554, 44.12343634074314, 2426.0}),
    [](const auto& test) { return "case" + std::to_string(test.index); });

TEST(FoldLimits, PositionsWithinTheBandAreFoldedByTheTriangleWave) {
    // A clamp must not touch what the fold already puts inside: the
    // triangle wave of period 2 × 95 with the inset 2 added after folding.
    struct Case {
        double s, expected;
    } cases[] = {{0.0, 2.0}, {10.0, 12.0}, {95.0, 97.0}, {96.0, 96.0}, {-1.0, 3.0}, {190.0, 2.0}};
    for (const Case& c : cases) EXPECT_EQ(vant::mirrorCoordinate(c.s, 95.0, 2.0, 99.0), c.expected) << c.s;
}

TEST(FoldLimits, NonFinitePositionsFoldToTheMiddle) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const double s : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(vant::mirrorCoordinate(s, 99.0, 0.0, 99.0), 49.5) << s;
        EXPECT_EQ(vant::mirrorCoordinate(s, 95.0, 2.0, 99.0), 49.5) << s;
    }
}

// --- the footprint through FlowPixel ---

SampleParams gSeen{};
Fixed gX = 0, gY = 0;
HostError record(EffectHandle, Fixed x, Fixed y, const SampleParams* p, Pixel8*) {
    gSeen = *p;
    gX = x;
    gY = y;
    return kErrNone;
}

vant::FlowState<Pixel8> stateWith(const InData& in, double footprintScale) {
    vant::FlowState<Pixel8> s{};
    s.maxX = 99;
    s.maxY = 79;
    s.toFullX = s.toFullY = s.fromFullX = s.fromFullY = 1.0;
    s.softening = 1.0;
    s.knot1X = 50.0;
    s.knot1Y = 40.0;
    s.strength1 = 500.0;
    s.footprintScale = footprintScale;
    s.tileEdges = true;
    s.inData = &in;
    s.areaSample = &record;
    return s;
}

TEST(FootprintLimits, AntialiasingBelowTheFirstChoiceGivesTheOnePixelBox) {
    // Popup values 0, -1, -7 (a damaged project) make the scale 0.25, 0 and
    // -1.5; the radius is never below half a pixel and the area never below
    // one pixel.
    InData in{};
    in.quality = kQualityHigh;
    for (const int popup : {0, -1, -7}) {
        auto s = stateWith(in, popup * 0.25 + 0.25);
        ASSERT_EQ(vant::FlowPixel<Pixel8>(&s, 52, 41, nullptr, nullptr), kErrNone);
        EXPECT_GE(gSeen.x_radius, kFixedHalf) << popup;
        EXPECT_GE(gSeen.y_radius, kFixedHalf) << popup;
        EXPECT_GE(gSeen.area, kFixedOne) << popup;
        EXPECT_GE(gX, 0);
        EXPECT_LE(gX, 99 * 65536);
    }
    // Below zero the footprint is exactly the one-pixel box.
    auto s = stateWith(in, -1.5);
    ASSERT_EQ(vant::FlowPixel<Pixel8>(&s, 52, 41, nullptr, nullptr), kErrNone);
    EXPECT_EQ(gSeen.x_radius, kFixedHalf);
    EXPECT_EQ(gSeen.y_radius, kFixedHalf);
    EXPECT_EQ(gSeen.area, kFixedOne);
}

TEST(FootprintLimits, PixelOnAKnotWithVanishingSofteningStillSamplesInside) {
    // A Falloff far below its range (a damaged project) makes the softening
    // almost 0: on the knot itself the factor S ÷ softening overflows and
    // times the zero offset gives NaN. With Tile Edges the sample is taken
    // in the middle of the input instead of nowhere.
    InData in{};
    in.quality = kQualityLow;
    auto s = stateWith(in, 0.75);
    s.subpixelSample = &record;
    s.strength1 = 1e10;
    s.softening = 1e-300;
    ASSERT_EQ(vant::FlowPixel<Pixel8>(&s, 50, 40, nullptr, nullptr), kErrNone);
    EXPECT_EQ(gX, static_cast<Fixed>(49.5 * 65536));
    EXPECT_EQ(gY, static_cast<Fixed>(39.5 * 65536));
}

}  // namespace
