// End to end: the built module rendered through the reference host.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <limits>

#include "refhost/pixels.h"
#include "refhost/services.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace refhost;
using e2e::Controls;

namespace {

constexpr int kWidth = 320, kHeight = 180;

const Depth kDepths[] = {Depth::U8, Depth::U16, Depth::F32};

// Both knots at work, strongly enough to move pixels by many columns.
Controls working() {
    Controls c;
    c.amount1 = 40;
    c.amount2 = -30;
    c.knot1 = {100.25, 60.5};
    c.knot2 = {230.0, 120.75};
    return c;
}

std::string depthLabel(Depth d) { return d == Depth::F32 ? "float" : std::string("u") + depthName(d); }

// --- Zero amounts: the input comes back bit for bit ---

struct ZeroCase {
    Depth depth;
    bool legacy;
    int32_t quality;
};

void PrintTo(const ZeroCase& c, std::ostream* os) { *os << depthLabel(c.depth) << (c.legacy ? " render" : " smart"); }

class ZeroAmounts : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(ZeroAmounts, GiveTheInputBackBitForBit) {
    const ZeroCase& c = GetParam();
    // Soft alpha, alpha-0 pixels with colour, float values above 1, padded rows.
    const Image layer = testsupport::patternImage(c.depth, kWidth, kHeight, 12);
    Controls zero;
    zero.knot1 = {10, 10};
    const ParamStore store = e2e::storeFor(layer, zero);
    Host host(e2e::module(), 4);
    RenderSettings s;
    s.depth = c.depth;
    s.legacyRender = c.legacy;
    s.quality = c.quality;
    const RenderResult r = e2e::renderOk(host, layer, store, s);
    EXPECT_TRUE(r.output.samePixels(layer));
    EXPECT_EQ(r.outputRect.right, kWidth);
    EXPECT_EQ(r.outputRect.bottom, kHeight);
}

INSTANTIATE_TEST_SUITE_P(Depths, ZeroAmounts,
                         ::testing::Values(ZeroCase{Depth::U8, false, kQualityLow}, ZeroCase{Depth::U16, false, kQualityLow},
                                           ZeroCase{Depth::F32, false, kQualityHigh}, ZeroCase{Depth::U8, true, kQualityHigh},
                                           ZeroCase{Depth::U16, true, kQualityLow}, ZeroCase{Depth::F32, true, kQualityLow}),
                         [](const auto& test) {
                             return depthLabel(test.param.depth) + (test.param.legacy ? "_render" : "_smart") +
                                    (test.param.quality == kQualityHigh ? "_high" : "_draft");
                         });

// --- Full frames: the same pixels whichever road leads there ---

struct FrameCase {
    Depth depth;
    int32_t quality;
    bool tile;
};

std::string frameName(const FrameCase& c) {
    return depthLabel(c.depth) + (c.quality == kQualityHigh ? "_high" : "_draft") + (c.tile ? "_tile" : "_notile");
}

void PrintTo(const FrameCase& c, std::ostream* os) { *os << frameName(c); }

class FullFrame : public ::testing::TestWithParam<FrameCase> {
protected:
    Image layer() const { return testsupport::patternImage(GetParam().depth, kWidth, kHeight); }
    RenderSettings settings() const {
        RenderSettings s;
        s.depth = GetParam().depth;
        s.quality = GetParam().quality;
        return s;
    }
    ParamStore store(const Image& l) const {
        Controls c = working();
        c.tileEdges = GetParam().tile;
        return e2e::storeFor(l, c);
    }
};

TEST_P(FullFrame, ARegionEqualsTheSameCropOfTheFullFrame) {
    const Image l = layer();
    const ParamStore st = store(l);
    Host host(e2e::module());
    const RenderResult full = e2e::renderOk(host, l, st, settings());
    ASSERT_FALSE(full.output.samePixels(convertDepth(l, GetParam().depth))) << "the effect moved nothing";
    const Rect regions[] = {{37, 21, 150, 97}, {0, 0, 1, 1}, {300, 150, 320, 180}, {-10, 50, 60, 300}, {319, 0, 400, 5}};
    for (const Rect& region : regions) {
        RenderSettings s = settings();
        s.region = region;
        const RenderResult part = e2e::renderOk(host, l, st, s);
        const Rect inside = intersect(region, Rect{0, 0, kWidth, kHeight});
        EXPECT_EQ(part.outputRect.left, inside.left);
        EXPECT_EQ(part.outputRect.top, inside.top);
        EXPECT_EQ(part.outputRect.right, inside.right);
        EXPECT_EQ(part.outputRect.bottom, inside.bottom);
        EXPECT_TRUE(part.output.samePixels(e2e::crop(full.output, inside)))
            << "region " << region.left << "," << region.top << "," << region.right << "," << region.bottom;
    }
}

TEST_P(FullFrame, ThePlainRenderCommandEqualsTheSmartPath) {
    const Image l = layer();
    const ParamStore st = store(l);
    Host host(e2e::module());
    RenderSettings plain = settings();
    plain.legacyRender = true;
    const RenderResult a = e2e::renderOk(host, l, st, settings());
    const RenderResult b = e2e::renderOk(host, l, st, plain);
    EXPECT_TRUE(a.output.samePixels(b.output));
}

TEST_P(FullFrame, OneThreadAndManyThreadsGiveIdenticalFrames) {
    const Image l = layer();
    const ParamStore st = store(l);
    Host one(e2e::module(), 1);
    Host many(e2e::module(), 8);
    EXPECT_TRUE(e2e::renderOk(one, l, st, settings()).output.samePixels(e2e::renderOk(many, l, st, settings()).output));
}

INSTANTIATE_TEST_SUITE_P(Configurations, FullFrame,
                         ::testing::Values(FrameCase{Depth::U8, kQualityLow, true}, FrameCase{Depth::U8, kQualityHigh, false},
                                           FrameCase{Depth::U16, kQualityHigh, true}, FrameCase{Depth::U16, kQualityLow, false},
                                           FrameCase{Depth::F32, kQualityLow, true}, FrameCase{Depth::F32, kQualityHigh, false}),
                         [](const auto& test) { return frameName(test.param); });

// --- Sequencing ---

TEST(Sequencing, SmartRenderChecksTheLayerOutAndGivesEverySuiteBack) {
    const Image l = testsupport::patternImage(Depth::U8, kWidth, kHeight);
    const ParamStore st = e2e::storeFor(l, working());
    Host host(e2e::module());
    RenderSettings s;
    s.quality = kQualityHigh;
    const int64_t held = suitesHeld();
    const RenderResult r = e2e::renderOk(host, l, st, s);
    EXPECT_EQ(r.checkoutIds, (std::vector<int32_t>{9999, 0})) << "the one-pixel probe, then the whole layer";
    EXPECT_EQ(suitesHeld(), held);
}

TEST(Sequencing, FramesInFlightAtOnceEqualFramesOneByOne) {
    const Image l = testsupport::patternImage(Depth::U16, kWidth, kHeight);
    ParamStore st = e2e::storeFor(l, working());
    st.addKey(e2e::kAmount1, 0, -20);
    st.addKey(e2e::kAmount1, 7, 60);
    Host host(e2e::module(), 4);
    RenderSettings s;
    s.depth = Depth::U16;
    std::vector<std::future<RenderResult>> inFlight;
    for (int f = 0; f < 8; ++f)
        inFlight.push_back(std::async(std::launch::async, [&, f] { return e2e::renderOk(host, l, st, s, f); }));
    for (int f = 0; f < 8; ++f) {
        const RenderResult together = inFlight[static_cast<size_t>(f)].get();
        EXPECT_TRUE(together.output.samePixels(e2e::renderOk(host, l, st, s, f).output)) << "frame " << f;
    }
}

TEST(Sequencing, AnInterruptEndsTheFrameWithTheCancelCode) {
    const Image l = testsupport::patternImage(Depth::F32, kWidth, kHeight);
    const ParamStore st = e2e::storeFor(l, working());
    Host host(e2e::module(), 2);
    RenderSettings s;
    s.depth = Depth::F32;
    s.quality = kQualityHigh;
    const RenderResult r = host.render(l, st, 0, s, [&](const FrameProgress&) { host.interrupt(); });
    EXPECT_EQ(r.code, kErrInterruptCancel);
    EXPECT_TRUE(host.interrupted());
    host.clearInterrupt();
    EXPECT_EQ(host.render(l, st, 0, s).code, kErrNone);
}

TEST(Sequencing, RefusesRegionsThatHoldNoLayerPixel) {
    const Image l = testsupport::patternImage(Depth::U8, kWidth, kHeight);
    const ParamStore st = e2e::storeFor(l, working());
    Host host(e2e::module());
    const std::pair<Rect, const char*> cases[] = {
        {Rect{10, 10, 10, 50}, "the region 10,10,10,50 is empty"},
        {Rect{50, 10, 20, 40}, "the region 50,10,20,40 is empty"},
        {Rect{400, 0, 500, 100}, "the region 400,0,500,100 lies outside the layer (320 x 180)"},
    };
    for (const auto& [bad, says] : cases) {
        RenderSettings s;
        s.region = bad;
        EXPECT_TRUE(mentions(refusalOf<HostFailure>([&] { host.render(l, st, 0, s); }), says));
    }
}

// --- Keyframes ---

TEST(Keyframes, AFrameBetweenKeysEqualsTheInterpolatedStaticValues) {
    const Image l = testsupport::patternImage(Depth::U8, kWidth, kHeight);
    ParamStore keyed = e2e::storeFor(l, working());
    keyed.addKey(e2e::kAmount1, 0, 10);
    keyed.addKey(e2e::kAmount1, 10, 50);
    keyed.addPointKey(e2e::kKnot2, 0, 200, 100);
    keyed.addPointKey(e2e::kKnot2, 10, 260, 40);
    keyed.addKey(e2e::kTileEdges, 0, 0);   // holds off until frame 10
    keyed.addKey(e2e::kTileEdges, 10, 1);
    keyed.addKey(e2e::kAntialiasing, 0, 1);
    keyed.addKey(e2e::kAntialiasing, 6, 3);

    Controls at5 = working();  // frame 5 written out: halfway, and the holds
    at5.amount1 = 30;
    at5.knot2 = {230, 70};
    at5.tileEdges = false;
    at5.antialiasing = 1;
    const ParamStore expected = e2e::storeFor(l, at5);

    Host host(e2e::module());
    RenderSettings s;
    s.quality = kQualityHigh;
    EXPECT_TRUE(e2e::renderOk(host, l, keyed, s, 5).output.samePixels(e2e::renderOk(host, l, expected, s, 0).output));
    EXPECT_FALSE(e2e::renderOk(host, l, keyed, s, 4).output.samePixels(e2e::renderOk(host, l, expected, s, 0).output))
        << "another frame differs";
}

// --- Bad float pixels ---

struct BadPixelCase {
    const char* name;
    int x, y, channel;  // channel: 0 alpha, 1 red, 2 green, 3 blue
    float value;
};

void PrintTo(const BadPixelCase& c, std::ostream* os) { *os << c.name; }

class BadFloatPixel : public ::testing::TestWithParam<BadPixelCase> {};

// A NaN, an infinity or a huge value in one pixel of a float plate reaches
// only the output pixels whose footprint covers it; the frame is the frame
// without that pixel everywhere else, bit for bit. Where the footprints lie
// is seen from a render of that pixel alone on transparent black: every
// footprint over it gives some alpha, every other none. High quality, where
// the footprints are largest, and a field strong enough to fold the picture,
// so that they lie in several places.
TEST_P(BadFloatPixel, ChangesOnlyTheOutputPixelsWhoseFootprintCoversIt) {
    const BadPixelCase& c = GetParam();
    constexpr int kW = 256, kH = 128;
    Image clean = testsupport::patternImage(Depth::F32, kW, kH);
    clean.row<PixelFloat>(c.y)[c.x] = PixelFloat{};  // adds nothing to any sum
    Image bad = clean;
    bad.row<PixelFloat>(c.y)[c.x] = PixelFloat{1.0f, 0.5f, 0.5f, 0.5f};
    (&bad.row<PixelFloat>(c.y)[c.x].alpha)[c.channel] = c.value;
    Image alone(Depth::F32, kW, kH);
    alone.row<PixelFloat>(c.y)[c.x] = PixelFloat{1.0f, 1.0f, 1.0f, 1.0f};

    Controls k;
    k.amount1 = 40;
    k.amount2 = -30;
    k.knot1 = {80.5, 40};
    k.knot2 = {180, 90.25};
    k.antialiasing = 3;
    Host host(e2e::module(), 4);
    RenderSettings s;
    s.depth = Depth::F32;
    s.quality = kQualityHigh;
    auto render = [&](const Image& layer) { return e2e::renderOk(host, layer, e2e::storeFor(layer, k), s).output; };
    const Image withBad = render(bad), without = render(clean), footprints = render(alone);
    int covering = 0, changed = 0, changedElsewhere = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool covers = footprints.row<PixelFloat>(y)[x].alpha > 0.0f;
            const bool differs =
                std::memcmp(&withBad.row<PixelFloat>(y)[x], &without.row<PixelFloat>(y)[x], sizeof(PixelFloat)) != 0;
            covering += covers;
            changed += differs;
            changedElsewhere += differs && !covers;
        }
    EXPECT_EQ(changedElsewhere, 0) << changed << " pixels changed, " << covering << " footprints cover the pixel";
    EXPECT_GT(changed, 0) << "the bad pixel is sampled somewhere";
    EXPECT_LT(covering, kW * kH / 50) << "footprints are local";
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadFloatPixel,
    ::testing::Values(BadPixelCase{"nan_red", 20, 20, 1, std::numeric_limits<float>::quiet_NaN()},
                      BadPixelCase{"inf_green", 200, 30, 2, std::numeric_limits<float>::infinity()},
                      BadPixelCase{"nan_alpha_by_a_knot", 84, 44, 0, std::numeric_limits<float>::quiet_NaN()},
                      BadPixelCase{"huge_blue", 60, 100, 3, 1e30f}),
    [](const auto& test) { return std::string(test.param.name); });

// --- Downsampled and anamorphic renders ---

// A smooth layer (ramps and triangle waves, opaque): resampling it twice in
// different orders changes little, so the comparisons below measure the
// host's geometry rather than aliasing.
Image smoothLayer(int width, int height) {
    Image img(Depth::F32, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.row<PixelFloat>(y)[x] = PixelFloat{1.0f, static_cast<float>(x) / static_cast<float>(width),
                                                   static_cast<float>(std::abs((y % 60) - 30)) / 30.0f,
                                                   static_cast<float>(std::abs((x % 80) - 40)) / 40.0f};
    return img;
}

// Moves of up to a few dozen pixels: enough to see, smooth enough to compare.
Controls gentle() {
    Controls c;
    c.amount1 = 3;
    c.amount2 = -2;
    return c;
}

TEST(Resolution, ADownsampledRenderIsCloseToTheDownsampledFullRender) {
    const Image l = smoothLayer(kWidth * 2, kHeight * 2);
    Controls c = gentle();
    c.knot1 = {200.5, 121};
    c.knot2 = {460, 241.5};
    const ParamStore st = e2e::storeFor(l, c);
    Host host(e2e::module());
    for (int32_t quality : {kQualityLow, kQualityHigh}) {
        RenderSettings full;
        full.depth = Depth::F32;
        full.quality = quality;
        RenderSettings half = full;
        half.downsampleX = half.downsampleY = 2;
        const Image reference = boxDownsample(e2e::renderOk(host, l, st, full).output, 2, 2);
        const RenderResult r = e2e::renderOk(host, l, st, half);
        ASSERT_EQ(r.output.width(), kWidth);
        ASSERT_EQ(r.output.height(), kHeight);
        const e2e::Difference d = e2e::premultipliedDifference(r.output, reference, 3);
        // Displacing then filtering (the reference) differs from filtering
        // then displacing by the field's curvature within a 2-pixel box: at
        // draft quality well under one step of 255 on average and over 4
        // steps only next to the knots. At high quality the module sizes the
        // area footprint in buffer pixels, so at 1/2 the box spans twice the
        // layer pixels where the field stretches: softer, by design, hence
        // the wider bound. The border is left out: Tile Edges mirrors about
        // the last column, one layer pixel in from the edge at full
        // resolution and two at 1/2.
        const bool high = quality == kQualityHigh;
        EXPECT_LT(d.mean, high ? 2.5 : 0.5) << "quality " << quality;
        EXPECT_LT(d.fractionOver(4.0), high ? 0.08 : 0.015) << "quality " << quality;
    }

    // A host that forgot the downsample factor (half-size layer handed over
    // as a full-resolution one) parts clearly from the reference.
    const Image halfLayer = boxDownsample(l, 2, 2);
    Controls halfControls = c;
    halfControls.knot1 = {c.knot1->first / 2, c.knot1->second / 2};
    halfControls.knot2 = {c.knot2->first / 2, c.knot2->second / 2};
    RenderSettings draft;
    draft.depth = Depth::F32;
    const Image reference = boxDownsample(e2e::renderOk(host, l, st, draft).output, 2, 2);
    const e2e::Difference wrong = e2e::premultipliedDifference(
        e2e::renderOk(host, halfLayer, e2e::storeFor(halfLayer, halfControls), draft).output, reference, 3);
    EXPECT_GT(wrong.mean, 2.0);
}

TEST(Resolution, ATwoToOneAnamorphicRenderSqueezedBackIsCloseToTheSquareRender) {
    const Image square = smoothLayer(kWidth * 2, kHeight);
    const Image squeezed = boxDownsample(square, 2, 1);  // the same picture in pixels twice as wide
    Controls c = gentle();
    c.knot1 = {200.5, 60.5};
    c.knot2 = {460, 120.75};
    Controls cs = c;  // knots in the squeezed layer's pixels
    cs.knot1 = {c.knot1->first / 2, c.knot1->second};
    cs.knot2 = {c.knot2->first / 2, c.knot2->second};
    Host host(e2e::module());
    RenderSettings s;
    s.depth = Depth::F32;
    const Image reference = boxDownsample(e2e::renderOk(host, square, e2e::storeFor(square, c), s).output, 2, 1);
    RenderSettings ana = s;
    ana.pixelAspect = RationalScale{2, 1};
    const RenderResult r = e2e::renderOk(host, squeezed, e2e::storeFor(squeezed, cs), ana);
    ASSERT_EQ(r.output.width(), reference.width());
    const e2e::Difference d = e2e::premultipliedDifference(r.output, reference, 3);
    // The same bound and reason as the draft downsampled render: the squeeze
    // is a 2 x 1 box filter applied before instead of after the warp.
    EXPECT_LT(d.mean, 0.5);
    EXPECT_LT(d.fractionOver(4.0), 0.015);

    // Without the aspect ratio the field is computed in the wrong units and
    // the frames part clearly: the test can tell.
    const e2e::Difference wrong =
        e2e::premultipliedDifference(e2e::renderOk(host, squeezed, e2e::storeFor(squeezed, cs), s).output, reference, 3);
    EXPECT_GT(wrong.mean, 2.0);
}

}  // namespace

namespace {

// A layer prepared once (Host::prepareLayer) and handed to several renders,
// as the preview does over a drag, renders what a layer prepared by each
// render would: converted, downsampled, both; one that does not match the
// settings is refused.
TEST(Resolution, APreparedLayerRendersAsTheHostWouldPrepareIt) {
    const Image l = smoothLayer(kWidth, kHeight);
    const ParamStore st = e2e::storeFor(l, gentle());
    Host host(e2e::module(), 4);
    struct Case {
        Depth depth;
        int ds;
        int32_t quality;
    };
    for (const Case c : {Case{l.depth(), 2, kQualityLow}, Case{Depth::U16, 1, kQualityHigh},
                         Case{Depth::U8, 4, kQualityHigh}, Case{Depth::F32, 3, kQualityLow}}) {
        RenderSettings s;
        s.depth = c.depth;
        s.quality = c.quality;
        s.downsampleX = s.downsampleY = c.ds;
        const std::shared_ptr<const Image> prepared = host.prepareLayer(l, s);
        ASSERT_TRUE(prepared) << depthName(c.depth) << " at 1/" << c.ds;
        RenderSettings reusing = s;
        reusing.preparedLayer = prepared.get();
        const Image plain = e2e::renderOk(host, l, st, s).output;
        EXPECT_TRUE(e2e::renderOk(host, l, st, reusing).output.samePixels(plain)) << depthName(c.depth) << " 1/" << c.ds;
        EXPECT_TRUE(e2e::renderOk(host, l, st, reusing).output.samePixels(plain)) << "the second use";

        RenderSettings other = reusing;
        other.downsampleX = other.downsampleY = c.ds + 1;
        EXPECT_TRUE(mentions(refusalOf<HostFailure>([&] { host.render(l, st, 0, other); }),
                             "the prepared layer does not match the render's depth and resolution"));
    }
    RenderSettings same;
    same.depth = l.depth();
    EXPECT_FALSE(host.prepareLayer(l, same)) << "no copy where the layer already is the render's";
}

}  // namespace

// --- The per-pixel contract: any order, any thread, any sequence of frames ---

// The module works a row's positions out ahead and keeps them per thread; a
// host owes it no order. Pixels called in a shuffled order over the pool, or
// all on one thread, and frames of other fields in between, must give the
// frame rows in order give.
struct OrderCase {
    Depth depth;
    int32_t quality;
    int downsample;
    RationalScale aspect;
    std::optional<Rect> region;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << depthLabel(c.depth) << (c.quality == kQualityHigh ? " high" : " draft") << " 1/" << c.downsample
        << " aspect " << c.aspect.num << "/" << c.aspect.den << (c.region ? " region" : "");
}

class PixelOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PixelOrder, ShuffledOrOnOneThreadGivesTheSameFrame) {
    const OrderCase& c = GetParam();
    const Image layer = testsupport::patternImage(c.depth, 333, 187, 12);  // odd sizes
    Controls strong = working();
    strong.amount1 = 400;
    strong.amount2 = -250;
    const ParamStore store = e2e::storeFor(layer, strong);
    Controls weak = working();
    weak.amount1 = 3;
    weak.tileEdges = false;
    const ParamStore other = e2e::storeFor(layer, weak);

    RenderSettings s;
    s.depth = c.depth;
    s.quality = c.quality;
    s.downsampleX = s.downsampleY = c.downsample;
    s.pixelAspect = c.aspect;
    s.region = c.region;
    Host pool(e2e::module(), 4);
    const Image inOrder = e2e::renderOk(pool, layer, store, s).output;

    Host single(e2e::module(), 1);
    EXPECT_TRUE(e2e::renderOk(single, layer, store, s).output.samePixels(inOrder)) << "one thread";

    for (const uint64_t seed : {1u, 2u}) {
        RenderSettings shuffled = s;
        shuffled.shuffledPixels = seed;
        // Another field first, on the same threads: what they kept of it
        // must not leak into the next frame.
        const Image otherFrame = e2e::renderOk(single, layer, other, shuffled).output;
        EXPECT_FALSE(otherFrame.samePixels(inOrder));
        EXPECT_TRUE(e2e::renderOk(single, layer, store, shuffled).output.samePixels(inOrder))
            << "one thread, seed " << seed;
        EXPECT_TRUE(e2e::renderOk(pool, layer, other, s).output.samePixels(otherFrame)) << "seed " << seed;
        EXPECT_TRUE(e2e::renderOk(pool, layer, store, shuffled).output.samePixels(inOrder)) << "seed " << seed;
    }
    // Rows in order again on threads that last served shuffled pixels.
    EXPECT_TRUE(e2e::renderOk(single, layer, store, s).output.samePixels(inOrder)) << "after the shuffled frames";
}

INSTANTIATE_TEST_SUITE_P(Cases, PixelOrder,
                         ::testing::Values(OrderCase{Depth::U8, kQualityLow, 1, {1, 1}, std::nullopt},
                                           OrderCase{Depth::U8, kQualityHigh, 1, {1, 1}, std::nullopt},
                                           OrderCase{Depth::U16, kQualityHigh, 3, {2, 1}, std::nullopt},
                                           OrderCase{Depth::F32, kQualityLow, 1, {4, 3}, Rect{41, 13, 290, 170}},
                                           OrderCase{Depth::F32, kQualityHigh, 2, {4, 3}, std::nullopt}));
