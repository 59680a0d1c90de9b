// The sampling suites on small hand-computed cases: bilinear weights, box
// overlap weights, alpha weighting, outside transparent, and exactness on
// pixel centres at every depth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "refhost/sampling/sums.h"
#include "refhost/services.h"
#include "tests/refhost/support.h"

using namespace refhost;

namespace {

Pixel8& pixelAtForTest(EffectWorld& w, int x, int y) {
    return reinterpret_cast<Pixel8*>(static_cast<uint8_t*>(w.data) + static_cast<ptrdiff_t>(y) * w.rowbytes)[x];
}

Fixed fx(double v) { return static_cast<Fixed>(std::lround(v * 65536.0)); }

template <class Suite> const Suite& suiteNamed(const char* name) {
    const void* s = nullptr;
    EXPECT_EQ(basicSuite()->acquire_suite(name, kSuiteVersion1, &s), kErrNone) << name;
    basicSuite()->release_suite(name, kSuiteVersion1);
    return *static_cast<const Suite*>(s);
}

const Sampling8Suite1& s8() { return suiteNamed<Sampling8Suite1>(kSampling8SuiteName); }
const Sampling16Suite1& s16() { return suiteNamed<Sampling16Suite1>(kSampling16SuiteName); }
const SamplingFloatSuite1& sf() { return suiteNamed<SamplingFloatSuite1>(kSamplingFloatSuiteName); }

SampleParams block(const Image& img, double rx = 0, double ry = 0) {
    SampleParams p{};
    p.src = &img.world();
    p.x_radius = fx(rx);
    p.y_radius = fx(ry);
    return p;
}

// A 2 x 2 float image: weights can be checked to the last bit with doubles.
Image twoByTwo() {
    Image img(Depth::F32, 2, 2, 12);
    img.row<PixelFloat>(0)[0] = PixelFloat{1.0f, 0.0f, 0.0f, 0.5f};
    img.row<PixelFloat>(0)[1] = PixelFloat{0.25f, 0.8f, 0.0f, 0.5f};
    img.row<PixelFloat>(1)[0] = PixelFloat{1.0f, 0.0f, 0.4f, 0.5f};
    img.row<PixelFloat>(1)[1] = PixelFloat{0.5f, 0.2f, 0.6f, 0.5f};
    return img;
}

struct BilinearCase {
    double x, y;
};

class BilinearWeights : public ::testing::TestWithParam<BilinearCase> {};

TEST_P(BilinearWeights, AlphaWeightedBetweenTheFourCentres) {
    const Image img = twoByTwo();
    const auto [x, y] = GetParam();
    // Weights of the four centres, written out; alpha-weighted colour.
    const double w00 = (1 - x) * (1 - y), w10 = x * (1 - y), w01 = (1 - x) * y, w11 = x * y;
    const double a = w00 * 1.0 + w10 * 0.25 + w01 * 1.0 + w11 * 0.5;
    const double red = (w10 * 0.25 * 0.8 + w11 * 0.5 * 0.2) / a;
    const double green = (w01 * 1.0 * 0.4 + w11 * 0.5 * 0.6) / a;
    PixelFloat out{};
    const SampleParams p = block(img);
    ASSERT_EQ(sf().subpixel_sample(nullptr, fx(x), fx(y), &p, &out), kErrNone);
    EXPECT_FLOAT_EQ(out.alpha, static_cast<float>(a));
    EXPECT_FLOAT_EQ(out.red, static_cast<float>(red));
    EXPECT_FLOAT_EQ(out.green, static_cast<float>(green));
    EXPECT_FLOAT_EQ(out.blue, 0.5f);  // the same colour everywhere stays itself
}

INSTANTIATE_TEST_SUITE_P(Positions, BilinearWeights,
                         ::testing::Values(BilinearCase{0.5, 0.0}, BilinearCase{0.25, 0.75}, BilinearCase{0.5, 0.5},
                                           BilinearCase{0.875, 0.125}, BilinearCase{1.0, 1.0}),
                         [](const auto& test) { return "at_" + std::to_string(test.index); });

TEST(SubpixelSample, EightBitAlphaWeightingAndRounding) {
    Image img(Depth::U8, 2, 1);
    img.row<Pixel8>(0)[0] = Pixel8{255, 0, 0, 0};
    img.row<Pixel8>(0)[1] = Pixel8{51, 200, 0, 0};
    const SampleParams p = block(img);
    Pixel8 out{};
    ASSERT_EQ(s8().subpixel_sample(nullptr, fx(0.5), 0, &p, &out), kErrNone);
    // alpha (255 + 51) / 2 = 153; red (0.5·51·200) / 153 = 33.3 -> 33
    EXPECT_EQ(out.alpha, 153);
    EXPECT_EQ(out.red, 33);
}

// A small 8-bit image of random channels, with zeros and full values common
// (transparent pixels and opaque edges are where rounding and weighting differ).
Image randomImage8(int side, int rowPadBytes, testsupport::Lcg& rng) {
    Image img(Depth::U8, side, side, rowPadBytes);
    auto channel = [&] {
        const uint32_t v = rng.next();
        return v % 8 == 0 ? uint8_t{0} : v % 8 == 1 ? uint8_t{255} : static_cast<uint8_t>(v >> 3);
    };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) img.row<Pixel8>(y)[x] = Pixel8{channel(), channel(), channel(), channel()};
    return img;
}

bool samePixel(const Pixel8& a, const Pixel8& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

std::string show(const Pixel8& p) {
    return std::to_string(p.alpha) + "," + std::to_string(p.red) + "," + std::to_string(p.green) + "," +
           std::to_string(p.blue);
}

// 8-bit bilinear against exact integer arithmetic: with 16-bit fractions the
// weights are w = (65536 − f)·(65536 − g) and friends, the alpha-weighted
// sums are integers, and the convention (colour = Σwαc ÷ Σwα, alpha = Σwα,
// each rounded to nearest, halves up) has one exact answer per sample.
// Random pixels, transparent ones and pure-alpha edges included, at random
// positions inside the world and across its edges.
// coarse: every other position on quarter pixels, where exact halves are to be rounded.
void expectBilinear8MatchesExactIntegers(const Image& img, int kSide, testsupport::Lcg& rng, int samples,
                                         bool coarse = false) {
    const SampleParams p = block(img);

    for (int n = 0; n < samples; ++n) {
        // From one pixel before the world to one after it, in 16.16.
        auto x16 = static_cast<Fixed>(rng.next() % ((kSide + 1) << 16)) - 65536;
        auto y16 = static_cast<Fixed>(rng.next() % ((kSide + 1) << 16)) - 65536;
        if (coarse && n % 2 == 0) x16 &= ~0x3fff, y16 &= ~0x3fff;
        const int64_t ix = x16 >> 16, iy = y16 >> 16;
        const uint64_t f = static_cast<uint64_t>(x16 & 0xffff), g = static_cast<uint64_t>(y16 & 0xffff);
        uint64_t A = 0, R = 0, G = 0, B = 0;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const int64_t px = ix + i, py = iy + j;
                if (px < 0 || py < 0 || px >= kSide || py >= kSide) continue;
                const Pixel8 q = img.row<Pixel8>(static_cast<int>(py))[px];
                const uint64_t w = (i ? f : 65536 - f) * (j ? g : 65536 - g) * q.alpha;
                A += w, R += w * q.red, G += w * q.green, B += w * q.blue;
            }
        Pixel8 expected{};
        if (f == 0 && g == 0) {
            if (ix >= 0 && iy >= 0 && ix < kSide && iy < kSide) expected = img.row<Pixel8>(static_cast<int>(iy))[ix];
        } else if (A > 0) {
            auto round = [&](uint64_t sum) { return static_cast<uint8_t>((2 * sum + A) / (2 * A)); };
            expected = Pixel8{static_cast<uint8_t>((A + (uint64_t{1} << 31)) >> 32), round(R), round(G), round(B)};
        }
        Pixel8 out{};
        ASSERT_EQ(s8().subpixel_sample(nullptr, x16, y16, &p, &out), kErrNone);
        ASSERT_TRUE(samePixel(out, expected))
            << "at (" << x16 << ", " << y16 << "): got " << show(out) << " expected " << show(expected);
    }
}

TEST(SubpixelSample, EightBitMatchesExactIntegerArithmetic) {
    constexpr int kSide = 9;
    testsupport::Lcg rng{12345};
    const Image img = randomImage8(kSide, 5, rng);
    expectBilinear8MatchesExactIntegers(img, kSide, rng, 200000);
}

// The same where neighbouring taps share one alpha (opaque regions, fully
// transparent ones, and soft ones of a single alpha), which takes the
// sampler's division-free path: random colours, alpha from the pattern.
struct SharedAlphaCase {
    const char* name;
    int block;        // alpha is constant over block × block squares
    uint32_t values;  // alpha drawn from the first `values` of {255, 0, 1, 128, 254, random}
};

constexpr int kSideAll = 12;  // one block over the whole 12 × 12 image

class SharedAlpha8 : public ::testing::TestWithParam<SharedAlphaCase> {};

TEST_P(SharedAlpha8, MatchesExactIntegerArithmetic) {
    constexpr int kSide = 12;
    const SharedAlphaCase c = GetParam();
    testsupport::Lcg rng{4242};
    Image img = randomImage8(kSide, 7, rng);
    std::vector<uint8_t> alphas;
    for (int k = 0; k < kSide * kSide; ++k) {
        const uint8_t choices[6] = {255, 0, 1, 128, 254, static_cast<uint8_t>(rng.next())};
        alphas.push_back(choices[rng.next() % c.values]);
    }
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) img.row<Pixel8>(y)[x].alpha = alphas[(y / c.block) * kSide + x / c.block];
    expectBilinear8MatchesExactIntegers(img, kSide, rng, 100000, true);
}

INSTANTIATE_TEST_SUITE_P(Patterns, SharedAlpha8,
                         ::testing::Values(SharedAlphaCase{"opaque", kSideAll, 1},
                                           SharedAlphaCase{"opaque_or_clear", 3, 2},
                                           SharedAlphaCase{"soft_blocks", 4, 6},
                                           SharedAlphaCase{"one_soft_alpha", kSideAll, 6},
                                           SharedAlphaCase{"mixed_pairs", 2, 5}),
                         [](const auto& test) { return std::string(test.param.name); });

// 16-bit and float bilinear inside the world against the alpha-weighted sums
// written out with sums.h (the definition of the sample), compared bit for
// bit: random channels, shared and differing alphas, and at float
// out-of-range values, infinities and NaN.
template <class P> P randomChannelPixel(testsupport::Lcg& rng) {
    auto channel = [&]() -> typename PixelTraits<P>::Channel {
        const uint32_t v = rng.next();
        if constexpr (std::is_same_v<P, PixelFloat>) {
            const float specials[6] = {0.0f, 1.0f, -0.25f, 70000.0f, INFINITY, NAN};
            return v % 8 < 6 ? specials[v % 8] : static_cast<float>(v % 4096) / 4095.0f;
        } else {
            // Beyond full scale too (65535): the store clamps those.
            return v % 8 == 0 ? 0 : v % 8 == 1 ? 32768 : v % 8 == 2 ? 65535 : static_cast<uint16_t>(v % 32769);
        }
    };
    return P{channel(), channel(), channel(), channel()};
}

// Bit for bit, except that a NaN's sign is not compared: which operand of an
// addition of two NaNs gives its sign is the compiler's choice of operand
// order, not anything the arithmetic defines.
template <class C> bool sameBits(C a, C b) {
    if constexpr (std::is_same_v<C, float>) {
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    }
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class P> P definedBilinear(const Image& img, Fixed x16, Fixed y16) {
    const int ix = x16 >> 16, iy = y16 >> 16;
    const double fxw = static_cast<double>(x16 & 0xffff) / 65536.0, fyw = static_cast<double>(y16 & 0xffff) / 65536.0;
    const double wx[2] = {1.0 - fxw, fxw}, wy[2] = {1.0 - fyw, fyw};
    Sums s{};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const double weight = wx[i] * wy[j];
            if (weight != 0.0) addPixel(s, img.row<P>(iy + j)[ix + i], weight);
        }
    P out{};
    storeSums(s, 1.0, &out);
    return out;
}

template <class P, class Suite> void expectInteriorBilinearAsDefined(const Suite& suite, Depth depth) {
    constexpr int kSide = 10;
    testsupport::Lcg rng{99};
    Image img(depth, kSide, kSide, 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            P p = randomChannelPixel<P>(rng);
            if (rng.next() % 2 == 0) p.alpha = PixelTraits<P>::kFullScale;  // opaque half the time
            img.row<P>(y)[x] = p;
        }
    const SampleParams params = block(img);
    for (int n = 0; n < 100000; ++n) {
        auto x16 = static_cast<Fixed>(rng.next() % ((kSide - 1) << 16));
        auto y16 = static_cast<Fixed>(rng.next() % ((kSide - 1) << 16));
        if (n % 2 == 0) x16 &= ~0x3fff, y16 &= ~0x3fff;  // quarter pixels: exact halves to round
        if ((x16 & 0xffff) == 0 && (y16 & 0xffff) == 0) continue;  // centres are copies, tested above
        const P expected = definedBilinear<P>(img, x16, y16);
        P out{};
        ASSERT_EQ(suite.subpixel_sample(nullptr, x16, y16, &params, &out), kErrNone);
        ASSERT_TRUE(sameBits(out.alpha, expected.alpha) && sameBits(out.red, expected.red) &&
                    sameBits(out.green, expected.green) && sameBits(out.blue, expected.blue))
            << "at (" << x16 << ", " << y16 << "): got " << +out.alpha << "," << +out.red << "," << +out.green << ","
            << +out.blue << " expected " << +expected.alpha << "," << +expected.red << "," << +expected.green << ","
            << +expected.blue;
    }
}

TEST(SubpixelSample, SixteenBitInteriorAsDefined) { expectInteriorBilinearAsDefined<Pixel16>(s16(), Depth::U16); }
TEST(SubpixelSample, FloatInteriorAsDefined) { expectInteriorBilinearAsDefined<PixelFloat>(sf(), Depth::F32); }

// The 8-bit area sampler on boxes small enough to be summed directly (radii
// 0.5 to 1.5), against exact integer arithmetic: overlaps in 1/65536 of a
// pixel, alpha = Σwα ÷ (4·rx·ry) and colour = Σwαc ÷ Σwα, rounded half up.
TEST(AreaSample, EightBitSmallBoxesMatchExactIntegerArithmetic) {
    constexpr int kSide = 9;
    testsupport::Lcg rng{777};
    const Image img = randomImage8(kSide, 3, rng);

    auto overlap = [](int64_t lo, int64_t hi, int64_t k) {
        return static_cast<uint64_t>(std::max<int64_t>(0, std::min(hi, (k + 1) * 65536) - std::max(lo, k * 65536)));
    };
    for (int n = 0; n < 100000; ++n) {
        SampleParams p = block(img);
        p.x_radius = static_cast<Fixed>(32768 + rng.next() % 65536);
        p.y_radius = static_cast<Fixed>(32768 + rng.next() % 65536);
        const auto x16 = static_cast<Fixed>(rng.next() % ((kSide + 2) << 16)) - 65536;
        const auto y16 = static_cast<Fixed>(rng.next() % ((kSide + 2) << 16)) - 65536;
        // Edges of the box in 1/65536 pixel, pixel i covering [i, i + 1] · 65536.
        const int64_t u0 = int64_t{x16} - p.x_radius + 32768, u1 = int64_t{x16} + p.x_radius + 32768;
        const int64_t v0 = int64_t{y16} - p.y_radius + 32768, v1 = int64_t{y16} + p.y_radius + 32768;
        uint64_t A = 0, R = 0, G = 0, B = 0;
        for (int py = 0; py < kSide; ++py)
            for (int px = 0; px < kSide; ++px) {
                const Pixel8 q = img.row<Pixel8>(py)[px];
                const uint64_t w = overlap(u0, u1, px) * overlap(v0, v1, py) * q.alpha;
                A += w, R += w * q.red, G += w * q.green, B += w * q.blue;
            }
        const uint64_t coverage = 4 * static_cast<uint64_t>(p.x_radius) * static_cast<uint64_t>(p.y_radius);
        Pixel8 expected{};
        if (A > 0) {
            auto round = [&](uint64_t sum) { return static_cast<uint8_t>((2 * sum + A) / (2 * A)); };
            expected = Pixel8{static_cast<uint8_t>((2 * A + coverage) / (2 * coverage)), round(R), round(G), round(B)};
        }
        Pixel8 out{};
        ASSERT_EQ(s8().area_sample(nullptr, x16, y16, &p, &out), kErrNone);
        ASSERT_TRUE(samePixel(out, expected)) << "at (" << x16 << ", " << y16 << ") radii " << p.x_radius << ", "
                                              << p.y_radius << ": got " << show(out) << " expected " << show(expected);
    }
}

struct OutsideCase {
    double x, y;
    uint8_t alpha;  // of an opaque 3 x 3 image, colour (10, 20, 30)
};

class OutsideTransparent : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(OutsideTransparent, PixelsBeyondTheWorldWeighAsTransparentBlack) {
    Image img(Depth::U8, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) img.row<Pixel8>(y)[x] = Pixel8{255, 10, 20, 30};
    const SampleParams p = block(img);
    Pixel8 out{1, 1, 1, 1};
    ASSERT_EQ(s8().subpixel_sample(nullptr, fx(GetParam().x), fx(GetParam().y), &p, &out), kErrNone);
    EXPECT_EQ(out.alpha, GetParam().alpha);
    if (GetParam().alpha > 0) {
        EXPECT_EQ(out.red, 10);  // colour is not darkened by the transparent side
        EXPECT_EQ(out.blue, 30);
    } else {
        EXPECT_EQ(out.red, 0);
        EXPECT_EQ(out.blue, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, OutsideTransparent,
                         ::testing::Values(OutsideCase{-0.5, 1, 128},     // half outside: 127.5 rounds up
                                           OutsideCase{2.25, 1, 191},     // 0.75 · 255 = 191.25
                                           OutsideCase{-0.5, -0.5, 64},   // a quarter inside: 63.75
                                           OutsideCase{-1, 1, 0}, OutsideCase{1, 3, 0},
                                           OutsideCase{-32768, -32768, 0}),
                         [](const auto& test) { return "at_" + std::to_string(test.index); });

// Every centre of an image with soft and zero alpha, at every depth: the
// point sampler and the one-pixel box give the pixel back bit for bit,
// the colour of alpha-0 pixels included.
template <class P, class Suite> void expectCentresExact(const Suite& suite, Depth depth) {
    const Image img = testsupport::patternImage(depth, 23, 17, 8);
    const SampleParams point = block(img);
    const SampleParams box = block(img, 0.5, 0.5);
    CallContext ctx;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const P expected = img.row<P>(y)[x];
            P viaPoint{}, viaBox{};
            ASSERT_EQ(suite.subpixel_sample(ctx.handle(), intToFixed(x), intToFixed(y), &point, &viaPoint), kErrNone);
            ASSERT_EQ(suite.area_sample(ctx.handle(), intToFixed(x), intToFixed(y), &box, &viaBox), kErrNone);
            ASSERT_EQ(std::memcmp(&viaPoint, &expected, sizeof(P)), 0) << "point at " << x << "," << y;
            ASSERT_EQ(std::memcmp(&viaBox, &expected, sizeof(P)), 0) << "box at " << x << "," << y;
        }
}

TEST(CentreExactness, EightBit) { expectCentresExact<Pixel8>(s8(), Depth::U8); }
TEST(CentreExactness, SixteenBit) { expectCentresExact<Pixel16>(s16(), Depth::U16); }
TEST(CentreExactness, Float) { expectCentresExact<PixelFloat>(sf(), Depth::F32); }

// One opaque row: red 0, 100, 200, 40 (alpha 1 except where stated).
Image rowOfFour(float alpha1 = 1.0f) {
    Image img(Depth::F32, 4, 1);
    const float reds[4] = {0, 100, 200, 40};
    for (int x = 0; x < 4; ++x) img.row<PixelFloat>(0)[x] = PixelFloat{x == 1 ? alpha1 : 1.0f, reds[x], 0, 0};
    return img;
}

struct BoxCase {
    const char* name;
    double x, rx;
    float alpha1;
    double alpha, red;  // worked out by hand in the comment
};

class BoxOverlapWeights : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxOverlapWeights, MeanOverUnitSquaresWeightedByOverlap) {
    const BoxCase& c = GetParam();
    const Image img = rowOfFour(c.alpha1);
    const SampleParams p = block(img, c.rx, 0.5);
    PixelFloat out{};
    ASSERT_EQ(sf().area_sample(nullptr, fx(c.x), 0, &p, &out), kErrNone);
    EXPECT_NEAR(out.alpha, c.alpha, 1e-6);
    EXPECT_NEAR(out.red, c.red, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxOverlapWeights,
    ::testing::Values(
        // [0.25, 2.25]: pixel 0 by 0.25, pixel 1 by 1, pixel 2 by 0.75; (0 + 100 + 150) / 2
        BoxCase{"inside", 1.25, 1.0, 1.0f, 1.0, 125.0},
        // [-1, 1]: half a pixel outside, pixel 0 whole, pixel 1 half; alpha 1.5 / 2, red 50 / 1.5
        BoxCase{"half_outside", 0.0, 1.0, 1.0f, 0.75, 100.0 / 3.0},
        // as "inside" with pixel 1 at alpha 0.5: alpha (0.25 + 0.5 + 0.75) / 2, red (50 + 150) / 1.5
        BoxCase{"alpha_weighted", 1.25, 1.0, 0.5f, 0.75, 200.0 / 1.5},
        // [-3, -1]: wholly outside
        BoxCase{"outside", -2.0, 1.0, 1.0f, 0.0, 0.0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(AreaSample, LargeBoxesUseOneTableAndMatchTheOverlapMean) {
    const Image img = testsupport::patternImage(Depth::F32, 61, 47);
    CallContext ctx;
    struct Box {
        double x, y, rx, ry;
    };
    const Box boxes[] = {{20.3, 17.7, 9.25, 6.5}, {-4.0, 3.0, 12.0, 12.0}, {55.5, 40.25, 30.0, 2.75}, {30, 23, 64.5, 64.5}};
    for (const Box& b : boxes) {
        // The mean written out: every pixel's overlap with the box.
        double sa = 0, sr = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const double ox = std::max(0.0, std::min(b.x + b.rx, x + 0.5) - std::max(b.x - b.rx, x - 0.5));
                const double oy = std::max(0.0, std::min(b.y + b.ry, y + 0.5) - std::max(b.y - b.ry, y - 0.5));
                const PixelFloat& p = img.row<PixelFloat>(y)[x];
                sa += ox * oy * p.alpha;
                sr += ox * oy * p.alpha * p.red;
            }
        const SampleParams p = block(img, b.rx, b.ry);
        PixelFloat out{};
        ASSERT_EQ(sf().area_sample(ctx.handle(), fx(b.x), fx(b.y), &p, &out), kErrNone);
        EXPECT_NEAR(out.alpha, sa / (4 * b.rx * b.ry), 1e-5) << b.x << "," << b.y;
        EXPECT_NEAR(out.red, sr / sa, 1e-5) << b.x << "," << b.y;
    }
    EXPECT_EQ(ctx.summedAreas.tablesBuilt(), 1u);
}

TEST(AreaSample, TableIsBuiltOnceWhenManyThreadsAskAtOnce) {
    Image img(Depth::U16, 300, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) img.row<Pixel16>(y)[x] = Pixel16{32768, 1000, 2000, 3000};
    CallContext ctx;
    const SampleParams p = block(img, 20.5, 10.25);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                Pixel16 out{};
                s16().area_sample(ctx.handle(), intToFixed(50 + t * 20), intToFixed(40 + i), &p, &out);
                // A box wholly inside a flat image gives that colour exactly.
                if (out.alpha != 32768 || out.red != 1000 || out.green != 2000 || out.blue != 3000) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ctx.summedAreas.tablesBuilt(), 1u);
}

TEST(AreaSample, SmallBoxesNeedNoTable) {
    const Image img = testsupport::patternImage(Depth::U8, 40, 40);
    CallContext ctx;
    const SampleParams p = block(img, 1.5, 1.25);
    Pixel8 out{};
    ASSERT_EQ(s8().area_sample(ctx.handle(), intToFixed(10), intToFixed(10), &p, &out), kErrNone);
    EXPECT_EQ(ctx.summedAreas.tablesBuilt(), 0u);
}

TEST(AreaSample, ZeroRadiusSamplesAtThePoint) {
    const Image img = twoByTwo();
    const SampleParams box = block(img, 0, 0.5);
    const SampleParams point = block(img);
    PixelFloat a{}, b{};
    ASSERT_EQ(sf().area_sample(nullptr, fx(0.5), fx(0.25), &box, &a), kErrNone);
    ASSERT_EQ(sf().subpixel_sample(nullptr, fx(0.5), fx(0.25), &point, &b), kErrNone);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(Sampling, RefusesAMissingWorldOrAWorldOfAnotherDepth) {
    const Image img16(Depth::U16, 4, 4);
    SampleParams wrongDepth = block(img16);
    SampleParams none{};
    Pixel8 out{};
    EXPECT_EQ(s8().subpixel_sample(nullptr, 0, 0, &wrongDepth, &out), kErrBadCallbackParam);
    EXPECT_EQ(s8().area_sample(nullptr, 0, 0, &none, &out), kErrBadCallbackParam);
    EXPECT_EQ(s8().nn_sample(nullptr, 0, 0, nullptr, &out), kErrBadCallbackParam);
}

// A world with rows but no columns (or the reverse) has no pixels and may
// have no pixel memory at all: every sampler gives transparent black without
// forming an address inside it (the sanitizer builds check that).
TEST(Sampling, AWorldWithoutPixelsGivesTransparentBlack) {
    for (const auto& [width, height] : {std::pair{0, 5}, std::pair{5, 0}}) {
        EffectWorld empty{};
        empty.width = width;
        empty.height = height;
        empty.rowbytes = 1 << 30;
        empty.host_pixel_format = kPixelFormatArgb32;
        SampleParams p{};
        p.src = &empty;
        for (const auto& [rx, ry] : {std::pair{0.5, 0.5}, std::pair{1.25, 0.75}, std::pair{20.0, 20.0}}) {
            p.x_radius = fx(rx);
            p.y_radius = fx(ry);
            for (const Fixed pos : {fx(0.0), fx(1.3), fx(3.5)}) {
                Pixel8 out{1, 2, 3, 4};
                ASSERT_EQ(s8().area_sample(nullptr, pos, pos, &p, &out), kErrNone);
                EXPECT_TRUE(samePixel(out, Pixel8{})) << width << "x" << height << ": " << show(out);
                out = Pixel8{1, 2, 3, 4};
                ASSERT_EQ(s8().subpixel_sample(nullptr, pos, pos, &p, &out), kErrNone);
                EXPECT_TRUE(samePixel(out, Pixel8{})) << width << "x" << height << ": " << show(out);
            }
        }
    }
}

TEST(Sampling, NearestPicksTheClosestCentre) {
    const Image img = twoByTwo();
    const SampleParams p = block(img);
    PixelFloat out{};
    ASSERT_EQ(sf().nn_sample(nullptr, fx(0.7), fx(0.2), &p, &out), kErrNone);
    EXPECT_EQ(out.red, 0.8f);
    ASSERT_EQ(sf().nn_sample(nullptr, fx(-0.7), fx(0.2), &p, &out), kErrNone);
    EXPECT_EQ(out.alpha, 0.0f);
}

TEST(BoxDownsample, MeansTheCentredBoxInsideTheLayer) {
    // Row of 5 opaque pixels, red 0, 10, 20, 30, 40; at 1/2 pixel j sits on
    // 2j with box [2j - 1, 2j + 1]: j=0 covers pixel 0 and half of pixel 1
    // inside the layer -> (0 + 5) / 1.5; j=1 -> (5 + 20 + 15) / 2; j=2 ->
    // (15 + 40) / 1.5.
    Image img(Depth::F32, 5, 1);
    for (int x = 0; x < 5; ++x) img.row<PixelFloat>(0)[x] = PixelFloat{1.0f, 10.0f * static_cast<float>(x), 0, 0};
    const Image half = boxDownsample(img, 2, 1);
    ASSERT_EQ(half.width(), 3);
    ASSERT_EQ(half.height(), 1);
    EXPECT_FLOAT_EQ(half.row<PixelFloat>(0)[0].red, 5.0f / 1.5f);
    EXPECT_FLOAT_EQ(half.row<PixelFloat>(0)[1].red, 20.0f);
    EXPECT_FLOAT_EQ(half.row<PixelFloat>(0)[2].red, 55.0f / 1.5f);
    for (int x = 0; x < 3; ++x) EXPECT_FLOAT_EQ(half.row<PixelFloat>(0)[x].alpha, 1.0f) << "edges keep their alpha";
}

}  // namespace

namespace {

TEST(AreaSample, AWorldMadeAtTheAddressOfADisposedOneGetsItsOwnTable) {
    const void* raw = nullptr;
    ASSERT_EQ(basicSuite()->acquire_suite(kWorldSuiteName, kWorldSuiteVersion2, &raw), kErrNone);
    const auto& ws = *static_cast<const WorldSuite2*>(raw);
    CallContext ctx;
    const uint8_t reds[2] = {40, 200};
    for (uint8_t red : reds) {
        EffectWorld w{};
        ASSERT_EQ(ws.new_world(ctx.handle(), 50, 50, 1, kPixelFormatArgb32, &w), kErrNone);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x) pixelAtForTest(w, x, y) = Pixel8{255, red, 0, 0};
        SampleParams p{};
        p.src = &w;
        p.x_radius = p.y_radius = intToFixed(10);
        Pixel8 out{};
        ASSERT_EQ(s8().area_sample(ctx.handle(), intToFixed(25), intToFixed(25), &p, &out), kErrNone);
        EXPECT_EQ(out.red, red);
        ASSERT_EQ(ws.dispose_world(ctx.handle(), &w), kErrNone);
    }
    basicSuite()->release_suite(kWorldSuiteName, kWorldSuiteVersion2);
}

// Table memory: a large block given back serves a later, smaller table
// (its capacity shows which block came back); once keeping stops, the kept
// block and every block given back afterwards are freed instead.
TEST(TableMemory, KeepsLargeBlocksForTheNextFrameUntilToldToStop) {
    constexpr size_t kLarge = (size_t{64} << 20) / sizeof(Sums);  // 64 MiB of sums
    constexpr size_t kSmaller = kLarge / 2;
    TableMemory memory;
    size_t capacity = 0;
    SumsBlock block = memory.take(kLarge, capacity);
    ASSERT_EQ(capacity, kLarge);
    memory.give(std::move(block), capacity);
    block = memory.take(kSmaller, capacity);
    EXPECT_EQ(capacity, kLarge) << "the kept block is reused";
    memory.give(std::move(block), capacity);

    memory.stopKeeping();
    block = memory.take(kSmaller, capacity);
    EXPECT_EQ(capacity, kSmaller) << "the kept block was freed";
    memory.give(std::move(block), capacity);
    block = memory.take(kSmaller, capacity);
    EXPECT_EQ(capacity, kSmaller) << "nothing is kept after stopping";
}

}  // namespace
