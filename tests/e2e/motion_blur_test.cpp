// Motion blur through the reference host: sub-frame times as the module
// sees them, and the frame as the mean of its samples.
#include <gtest/gtest.h>

#include "refhost/motion_blur.h"
#include "tests/e2e/e2e_support.h"

using namespace refhost;

namespace {

// Steps from alpha through the following members, so c = 0 is alpha and 1 to 3 are red, green and
// blue. The stored number is returned unscaled, for instance 0 to 255 at 8 bits.
double raw(const Image& img, int x, int y, int c) {
    switch (img.depth()) {
        case Depth::U8: return (&img.row<Pixel8>(y)[x].alpha)[c];
        case Depth::U16: return (&img.row<Pixel16>(y)[x].alpha)[c];
        case Depth::F32: break;
    }
    return (&img.row<PixelFloat>(y)[x].alpha)[c];
}

// The mean written out plainly: premultiplied, in double, rounded as the host rounds.
Image meanOf(const std::vector<Image>& samples) {
    Image out(samples[0].depth(), samples[0].width(), samples[0].height());
    const double n = static_cast<double>(samples.size());
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            // ca sums colour times alpha and c the plain colour, the latter for pixels that are
            // transparent in all samples.
            double a = 0, ca[3] = {0, 0, 0}, c[3] = {0, 0, 0};
            for (const Image& s : samples) {
                a += raw(s, x, y, 0);
                for (int i = 0; i < 3; ++i) {
                    ca[i] += raw(s, x, y, i + 1) * raw(s, x, y, 0);
                    c[i] += raw(s, x, y, i + 1);
                }
            }
            double v[4] = {a / n, 0, 0, 0};
            // Dividing by the summed alpha weights each colour by its coverage: red 200 at alpha
            // 255 and red 0 at alpha 0 give 200, not 100. With no alpha at all that would be 0 /
            // 0, so the plain mean is used.
            for (int i = 0; i < 3; ++i) v[i + 1] = a != 0 ? ca[i] / a : c[i] / n;
            for (int i = 0; i < 4; ++i) {
                // Integer depths round halves up, so alphas 255 and 0 average to 127.5 and are
                // stored as 128. Float keeps the quotient, narrowed from double.
                switch (out.depth()) {
                    case Depth::U8:
                        (&out.row<Pixel8>(y)[x].alpha)[i] = static_cast<uint8_t>(std::floor(v[i] + 0.5));
                        break;
                    case Depth::U16:
                        (&out.row<Pixel16>(y)[x].alpha)[i] = static_cast<uint16_t>(std::floor(v[i] + 0.5));
                        break;
                    case Depth::F32: (&out.row<PixelFloat>(y)[x].alpha)[i] = static_cast<float>(v[i]); break;
                }
            }
        }
    return out;
}

// Knot 1 travels and Amount 1 grows from frame 0 to frame 8.
ParamStore movingField(const Image& layer) {
    // The second knot and amount stay fixed. The tests render between frames 2 and 4, well inside
    // the keys at 0 and 8, so no result depends on what happens beyond the keys.
    e2e::Controls c;
    c.amount2 = -20;
    c.knot2 = {190, 100};
    ParamStore store = e2e::storeFor(layer, c);
    store.addPointKey(e2e::kKnot1, 0, 40, 30);
    store.addPointKey(e2e::kKnot1, 8, 160, 90);
    store.addKey(e2e::kAmount1, 0, 10);
    store.addKey(e2e::kAmount1, 8, 50);
    return store;
}

RenderSettings settingsAt(Depth depth, int32_t quality = kQualityHigh) {
    RenderSettings s;
    s.depth = depth;
    s.quality = quality;
    return s;
}

}  // namespace

// An angle of 36000 opens the shutter for one frame, and each sample sits in the middle of its
// equal share. Frame 10 with 4 samples at 18000, centred, covers 9.75 to 10.25 in steps of 0.125,
// so the first sample is at 9.8125. Start opens at the frame and End closes at it.
TEST(MotionBlur, SampleTimesSpreadOverTheShutter) {
    struct Case {
        int frame, samples, angle;
        ShutterOffset offset;
        std::vector<double> times;
    };
    const std::vector<Case> cases = {
        {10, 4, 18000, ShutterOffset::Centred, {9.8125, 9.9375, 10.0625, 10.1875}},
        {10, 2, 18000, ShutterOffset::Start, {10.125, 10.375}},
        {10, 2, 36000, ShutterOffset::End, {9.25, 9.75}},
        {-3, 1, 9000, ShutterOffset::Centred, {-3}},
        {5, 3, 0, ShutterOffset::Start, {5, 5, 5}},
        {0, 3, 72000, ShutterOffset::Centred, {-2.0 / 3, 0, 2.0 / 3}},
    };
    for (const Case& c : cases) {
        const std::vector<FrameTime> times = shutterTimes(c.frame, Shutter{c.samples, c.angle, c.offset});
        ASSERT_EQ(times.size(), c.times.size()) << c.frame;
        for (size_t k = 0; k < times.size(); ++k) {
            EXPECT_NEAR(times[k].frames(), c.times[k], 1e-12) << "frame " << c.frame << " sample " << k;
            // The scale divides the time value, as in FrameTime{5, 2} for frame 2.5, so zero would
            // not be a time.
            EXPECT_GT(times[k].scale, 0u);
        }
    }
    // Exact for times a 32-bit host time holds; the nearest on a finer scale beyond.
    EXPECT_EQ(shutterTimes(7, Shutter{1, 18000, ShutterOffset::Centred})[0].scale, 1u);
    // The shutter is open for 17280 / 36000 = 0.48 frame, and the last of 7 samples lies 6.5 / 7 =
    // 13/14 of the way through. The exact fraction is 78/175, and a scale of 175 would need a time
    // value of about 1.75e10, too large for 32 bits.
    const FrameTime late = shutterTimes(99999999, Shutter{7, 17280, ShutterOffset::Start})[6];
    // 32 bits hold frame 99999999 to 1/21 frame only.
    EXPECT_GE(late.scale, 21u);
    // Half a step of the chosen scale is the most that rounding to the nearest step can be off;
    // the small extra allows for double arithmetic.
    EXPECT_NEAR(late.frames(), 99999999 + 0.48 * 13.0 / 14.0, 0.5 / late.scale + 1e-9);
}

TEST(MotionBlur, ModuleReadsTheFieldAtTheSubFrameTime) {
    const Image layer = testsupport::patternImage(Depth::F32, 256, 144);
    Host host(e2e::module());
    const ParamStore moving = movingField(layer);
    // At 2.5 knot 1 is at (77.5, 48.75) and Amount 1 is 22.5.
    e2e::Controls c;
    // Frame 2.5 is 0.3125 of the way from key 0 to key 8: 10 + 0.3125 * 40 = 22.5 for the amount,
    // 40 + 0.3125 * 120 = 77.5 and 30 + 0.3125 * 60 = 48.75 for the knot.
    c.amount1 = 22.5;
    c.amount2 = -20;
    c.knot1 = {77.5, 48.75};
    c.knot2 = {190, 100};
    // The animated field at frame 2.5 must match, pixel for pixel, a still one set to the values
    // worked out above.
    const RenderResult at = host.render(layer, moving, FrameTime{5, 2}, settingsAt(Depth::F32));
    ASSERT_EQ(at.code, kErrNone);
    EXPECT_TRUE(
        at.output.samePixels(e2e::renderOk(host, layer, e2e::storeFor(layer, c), settingsAt(Depth::F32)).output));
    // Rules out a time cut down to whole frame 2, which would otherwise look like a plausible
    // render.
    EXPECT_FALSE(at.output.samePixels(e2e::renderOk(host, layer, moving, settingsAt(Depth::F32), 2).output));
}

TEST(MotionBlur, NothingAnimatedOrAClosedShutterLeavesTheFrameAsItIs) {
    Host host(e2e::module());
    for (Depth depth : {Depth::U8, Depth::U16, Depth::F32}) {
        const Image layer = testsupport::patternImage(depth, 256, 144);
        e2e::Controls c;
        c.amount1 = 30;
        c.amount2 = -25;
        c.knot1 = {80, 50};
        c.knot2 = {190, 100};
        const ParamStore still = e2e::storeFor(layer, c);
        const Image plain = e2e::renderOk(host, layer, still, settingsAt(depth), 4).output;
        // Five samples over half a frame all see the same controls, so averaging must return the
        // plain render without any rounding drift.
        const RenderResult blurred =
            renderMotionBlurred(host, layer, still, 4, Shutter{5, 18000, ShutterOffset::Centred}, settingsAt(depth));
        ASSERT_EQ(blurred.code, kErrNone);
        EXPECT_TRUE(blurred.output.samePixels(plain)) << depthName(depth) << ": nothing animated";

        const ParamStore moving = movingField(layer);
        const Image atFrame = e2e::renderOk(host, layer, moving, settingsAt(depth), 4).output;
        // The field does move here, but an angle of 0 puts all three samples at frame 4 itself.
        const RenderResult closed =
            renderMotionBlurred(host, layer, moving, 4, Shutter{3, 0, ShutterOffset::Start}, settingsAt(depth));
        ASSERT_EQ(closed.code, kErrNone);
        EXPECT_TRUE(closed.output.samePixels(atFrame)) << depthName(depth) << ": shutter 0";
    }
}

TEST(MotionBlur, MovingKnotGivesTheMeanOfItsSubFrameRenders) {
    Host host(e2e::module());
    struct Case {
        Depth depth;
        int32_t quality;
        ShutterOffset offset;
        int angle;
    };
    // The three cases change depth, quality, offset and angle together, so they cover each depth
    // and each offset once without running every combination.
    for (const Case& c : {Case{Depth::U8, kQualityHigh, ShutterOffset::Centred, 18000},
                          Case{Depth::U16, kQualityLow, ShutterOffset::Start, 27000},
                          Case{Depth::F32, kQualityHigh, ShutterOffset::End, 36000}}) {
        const Image layer = testsupport::patternImage(c.depth, 256, 144);
        const ParamStore moving = movingField(layer);
        const Shutter shutter{4, c.angle, c.offset};
        std::vector<Image> samples;
        // Renders each sub-frame on its own, at the times and settings the blurred render below is
        // given, to build the expected mean independently of the host's averaging.
        for (const FrameTime& t : shutterTimes(3, shutter)) {
            RenderResult r = host.render(layer, moving, t, settingsAt(c.depth, c.quality));
            ASSERT_EQ(r.code, kErrNone);
            samples.push_back(std::move(r.output));
        }
        // Were the samples alike, their mean would equal any one of them and the comparison below
        // would prove nothing.
        ASSERT_FALSE(samples[0].samePixels(samples[1])) << "the samples should differ";
        const RenderResult blurred =
            renderMotionBlurred(host, layer, moving, 3, shutter, settingsAt(c.depth, c.quality));
        ASSERT_EQ(blurred.code, kErrNone);
        // Compared exactly, so meanOf has to weight and round just as the host does; a change to
        // the host's rounding needs the same change there.
        EXPECT_TRUE(blurred.output.samePixels(meanOf(samples))) << depthName(c.depth);
        // The blurred frame must also differ from the plain render at frame 3, so returning the
        // unblurred frame cannot pass.
        EXPECT_FALSE(
            blurred.output.samePixels(e2e::renderOk(host, layer, moving, settingsAt(c.depth, c.quality), 3).output));
    }
}

TEST(MotionBlur, TransparentSamplesDoNotDarken) {
    Image opaque(Depth::U8, 2, 1), clear(Depth::U8, 2, 1);
    // Alpha averages to 127.5 and rounds to 128, while the colour stays 200, 100, 10 because the
    // clear sample has no weight. A plain mean would halve red to 100.
    opaque.row<Pixel8>(0)[0] = {255, 200, 100, 10};
    clear.row<Pixel8>(0)[0] = {0, 0, 0, 0};
    opaque.row<Pixel8>(0)[1] = {0, 40, 60, 80};  // transparent in both: the colours' mean
    clear.row<Pixel8>(0)[1] = {0, 20, 61, 80};
    // Feeds the averaging directly, without host or module, so the pixel values can be chosen by
    // hand.
    FrameMean mean;
    mean.add(opaque);
    mean.add(clear);
    const Image m = mean.result();
    const Pixel8 a = m.row<Pixel8>(0)[0], b = m.row<Pixel8>(0)[1];
    EXPECT_EQ((std::vector<int>{a.alpha, a.red, a.green, a.blue}), (std::vector<int>{128, 200, 100, 10}));
    // Red is (40 + 20) / 2 = 30, green is 60.5 rounded up to 61, and blue is 80 in both samples.
    EXPECT_EQ((std::vector<int>{b.alpha, b.red, b.green, b.blue}), (std::vector<int>{0, 30, 61, 80}));
}
