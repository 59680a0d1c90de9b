// Float pixels that no running sum can carry: NaN, the infinities and
// values so large that a table's subtraction would lose the rest. Each one
// touches only the samples that cover it, exactly as summing those samples'
// pixels directly would; every other sample is what it would be without it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "refhost/sampling/sums.h"
#include "refhost/services.h"
#include "tests/refhost/support.h"

using namespace refhost;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const SamplingFloatSuite1& sf() {
    const void* s = nullptr;
    EXPECT_EQ(basicSuite()->acquire_suite(kSamplingFloatSuiteName, kSuiteVersion1, &s), kErrNone);
    basicSuite()->release_suite(kSamplingFloatSuiteName, kSuiteVersion1);
    return *static_cast<const SamplingFloatSuite1*>(s);
}

Fixed fx(double v) { return static_cast<Fixed>(std::lround(v * 65536.0)); }
double unfix(Fixed v) { return static_cast<double>(v) / 65536.0; }

struct BadPixel {
    int x, y;
    int channel;  // 0 alpha, 1 red, 2 green, 3 blue
    float value;
};

// Spread over the image so that boxes meet them alone and together, and in
// its first and last rows and columns.
const BadPixel kBadPixels[] = {
    {40, 30, 1, kNaN},   {120, 40, 2, kInf},  {60, 110, 3, -kInf}, {150, 100, 1, 1e30f}, {20, 90, 0, kNaN},
    {170, 20, 0, 3e38f}, {95, 70, 2, -1e25f}, {0, 0, 2, kNaN},     {199, 149, 3, kInf},  {199, 5, 1, 2e5f},
};

constexpr std::pair<int, int> kTransparentInfinite{30, 130};

Image withBadPixels() {
    Image img = testsupport::patternImage(Depth::F32, 200, 150, 8);
    for (const BadPixel& b : kBadPixels) (&img.row<PixelFloat>(b.y)[b.x].alpha)[b.channel] = b.value;
    // Transparent, with an infinite colour: alpha times colour is no number.
    img.row<PixelFloat>(kTransparentInfinite.second)[kTransparentInfinite.first] = PixelFloat{0.0f, kInf, 0.5f, 0.5f};
    return img;
}

// The same image with every bad pixel made transparent black: a pixel that
// adds nothing to any sum.
Image withBadPixelsCleared() {
    Image img = withBadPixels();
    for (const BadPixel& b : kBadPixels) img.row<PixelFloat>(b.y)[b.x] = PixelFloat{};
    img.row<PixelFloat>(kTransparentInfinite.second)[kTransparentInfinite.first] = PixelFloat{};
    return img;
}

// Equal bits, any NaN equal to any NaN.
bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }
bool samePixel(const PixelFloat& a, const PixelFloat& b) {
    return sameFloat(a.alpha, b.alpha) && sameFloat(a.red, b.red) && sameFloat(a.green, b.green) &&
           sameFloat(a.blue, b.blue);
}

std::string show(const PixelFloat& p) {
    return std::to_string(p.alpha) + "," + std::to_string(p.red) + "," + std::to_string(p.green) + "," +
           std::to_string(p.blue);
}

struct Box {
    Fixed x, y, rx, ry;
};

std::string show(const Box& b) {
    return "box at (" + std::to_string(unfix(b.x)) + ", " + std::to_string(unfix(b.y)) + ") radii " +
           std::to_string(unfix(b.rx)) + ", " + std::to_string(unfix(b.ry));
}

// Boxes from under a pixel to wider than the image, half of them centred
// near a bad pixel, the rest anywhere (across the edges too), with
// fractions of every kind.
std::vector<Box> randomBoxes(int count) {
    testsupport::Lcg rng{2024};
    auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (rng.next() % 1000001) / 1000000.0; };
    const double radii[] = {0.6, 1.5, 3.0, 8.0, 25.0, 90.0};
    std::vector<Box> boxes;
    for (int n = 0; n < count; ++n) {
        const double rx = radii[rng.next() % 6] * uniform(0.75, 1.25), ry = radii[rng.next() % 6] * uniform(0.75, 1.25);
        double x, y;
        if (n % 2 == 0) {
            const BadPixel& b = kBadPixels[rng.next() % std::size(kBadPixels)];
            x = b.x + uniform(-rx - 2, rx + 2);
            y = b.y + uniform(-ry - 2, ry + 2);
        } else {
            x = uniform(-20, 220);
            y = uniform(-20, 170);
        }
        boxes.push_back(Box{fx(x), fx(y), fx(rx), fx(ry)});
    }
    return boxes;
}

// Whether any of the bad pixels lies (with some area) inside the box.
bool coversBadPixel(const Box& b) {
    const double u0 = unfix(b.x) - unfix(b.rx) + 0.5, u1 = unfix(b.x) + unfix(b.rx) + 0.5;
    const double v0 = unfix(b.y) - unfix(b.ry) + 0.5, v1 = unfix(b.y) + unfix(b.ry) + 0.5;
    auto inside = [&](int x, int y) { return overlap(u0, u1, x) > 0 && overlap(v0, v1, y) > 0; };
    for (const BadPixel& p : kBadPixels)
        if (inside(p.x, p.y)) return true;
    return inside(kTransparentInfinite.first, kTransparentInfinite.second);
}

// The box summed pixel by pixel.
PixelFloat directMean(const Image& img, const Box& b) {
    const double u0 = unfix(b.x) - unfix(b.rx) + 0.5, u1 = unfix(b.x) + unfix(b.rx) + 0.5;
    const double v0 = unfix(b.y) - unfix(b.ry) + 0.5, v1 = unfix(b.y) + unfix(b.ry) + 0.5;
    PixelFloat out{};
    storeSums(directBoxSums<PixelFloat>(img.world(), u0, u1, v0, v1), 4.0 * unfix(b.rx) * unfix(b.ry), &out);
    return out;
}

PixelFloat areaSample(CallContext& ctx, const Image& img, const Box& b, HostError expected = kErrNone) {
    SampleParams p{};
    p.src = &img.world();
    p.x_radius = b.rx;
    p.y_radius = b.ry;
    PixelFloat out{};
    EXPECT_EQ(sf().area_sample(ctx.handle(), b.x, b.y, &p, &out), expected);
    return out;
}

// A box over a bad pixel is its direct sum, NaN where NaN is inside; any
// other box is what it is on the image without the bad pixels, bit for bit:
// neither a poisoned sum nor a huge one's rounding reaches it.
TEST(BadFloatPixels, EachBoxIsItsDirectSumOrUntouched) {
    const Image bad = withBadPixels(), clean = withBadPixelsCleared();
    CallContext badCtx, cleanCtx;
    int covering = 0, tableBoxes = 0;
    for (const Box& b : randomBoxes(4000)) {
        const PixelFloat got = areaSample(badCtx, bad, b);
        tableBoxes += unfix(b.rx) * unfix(b.ry) > 4.0;
        if (coversBadPixel(b)) {
            ++covering;
            const PixelFloat expected = directMean(bad, b);
            ASSERT_TRUE(samePixel(got, expected))
                << show(b) << ": " << show(got) << ", summed directly " << show(expected);
        } else {
            const PixelFloat expected = areaSample(cleanCtx, clean, b);
            ASSERT_TRUE(samePixel(got, expected))
                << show(b) << ": " << show(got) << ", without the bad pixels " << show(expected);
            ASSERT_TRUE(std::isfinite(got.alpha) && std::isfinite(got.red) && std::isfinite(got.green) &&
                        std::isfinite(got.blue))
                << show(b);
        }
    }
    EXPECT_GT(covering, 1000);
    EXPECT_GT(tableBoxes, 2000) << "most boxes are large enough to be read from the table";
    EXPECT_EQ(badCtx.summedAreas.tablesBuilt(), 1u);
}

// One bad pixel in a clean image: every channel that it spoils is spoiled
// only in the boxes that cover it.
TEST(BadFloatPixels, ALoneNaNSpoilsOnlyTheBoxesOverIt) {
    Image img = testsupport::patternImage(Depth::F32, 256, 128);
    img.row<PixelFloat>(20)[20].green = kNaN;
    CallContext ctx;
    int spoiled = 0;
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3) {
            const Box b{intToFixed(x), intToFixed(y), fx(6.25), fx(4.5)};
            const PixelFloat out = areaSample(ctx, img, b);
            const bool over = std::abs(x - 20) < 6.75 && std::abs(y - 20) < 5.0;
            ASSERT_EQ(std::isnan(out.green), over) << show(b);
            ASSERT_FALSE(std::isnan(out.alpha) || std::isnan(out.red) || std::isnan(out.blue)) << show(b);
            spoiled += over;
        }
    EXPECT_GT(spoiled, 0);
}

// The count of bad pixels is a second allocation; when it fails, the sample
// fails as out of memory (no table is handed out without it) and the next
// sample builds it.
TEST(BadFloatPixels, AFailedCountFailsTheSampleAndTheNextSampleCountsAgain) {
    Image img = testsupport::patternImage(Depth::F32, 64, 48);
    img.row<PixelFloat>(10)[10].red = kNaN;
    Image clean = img;
    clean.row<PixelFloat>(10)[10] = PixelFloat{};
    CallContext ctx, cleanCtx;
    FaultInjector faults(FaultPlan{FaultSite::Allocation, 2});  // the first is the table's own
    faults.setModuleRunning(true);
    ctx.summedAreas.faults = &faults;
    const Box away{intToFixed(40), intToFixed(30), fx(8.5), fx(6.25)};
    areaSample(ctx, img, away, kErrOutOfMemory);
    EXPECT_TRUE(faults.report().fired);
    EXPECT_TRUE(samePixel(areaSample(ctx, img, away), areaSample(cleanCtx, clean, away)));
    const Box over{intToFixed(12), intToFixed(12), fx(8.5), fx(6.25)};
    EXPECT_TRUE(std::isnan(areaSample(ctx, img, over).red));
}

// Bilinear samples weigh four centres: a NaN spoils exactly the samples
// that give it weight, and no other.
TEST(BadFloatPixels, ASubpixelSampleIsSpoiledOnlyWhereTheBadPixelWeighs) {
    Image img = testsupport::patternImage(Depth::F32, 12, 10);
    img.row<PixelFloat>(4)[5].red = kNaN;
    SampleParams p{};
    p.src = &img.world();
    for (int y4 = -4; y4 < 44; ++y4)
        for (int x4 = -4; x4 < 52; ++x4) {
            PixelFloat out{};
            ASSERT_EQ(sf().subpixel_sample(nullptr, x4 * 16384, y4 * 16384, &p, &out), kErrNone);
            const bool weighs = std::abs(x4 - 20) < 4 && std::abs(y4 - 16) < 4;
            EXPECT_EQ(std::isnan(out.red), weighs) << "at (" << x4 / 4.0 << ", " << y4 / 4.0 << ")";
            EXPECT_FALSE(std::isnan(out.alpha) || std::isnan(out.green) || std::isnan(out.blue));
        }
}

// The downsample's boxes: a NaN reaches only the render pixels whose box
// covers it, the others are as without it.
TEST(BadFloatPixels, ADownsampleSpoilsOnlyTheBoxesOverTheBadPixel) {
    Image bad = testsupport::patternImage(Depth::F32, 40, 30);
    Image clean = bad;
    bad.row<PixelFloat>(13)[17].blue = kNaN;
    clean.row<PixelFloat>(13)[17] = PixelFloat{};
    for (const auto& [nx, ny] : {std::pair{2, 2}, std::pair{3, 2}, std::pair{4, 4}}) {
        const Image a = boxDownsample(bad, nx, ny), b = boxDownsample(clean, nx, ny);
        for (int k = 0; k < a.height(); ++k)
            for (int j = 0; j < a.width(); ++j) {
                // Render pixel j covers [nx·j − nx/2, nx·j + nx/2] of full-resolution centres.
                const bool over = std::abs(nx * j - 17) < (nx + 1) / 2.0 && std::abs(ny * k - 13) < (ny + 1) / 2.0;
                const PixelFloat& p = a.row<PixelFloat>(k)[j];
                EXPECT_EQ(std::isnan(p.blue), over) << nx << "x" << ny << " at " << j << "," << k;
                if (!over) {
                    EXPECT_TRUE(samePixel(p, b.row<PixelFloat>(k)[j])) << nx << "x" << ny << " at " << j << "," << k;
                }
            }
    }
}

}  // namespace
