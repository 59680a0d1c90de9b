// Frame set-up: scale factors, parameter reads, the force constants, the
// zero-amount copy and the iterate call, seen from the host.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/flow_pixel.h"
#include "render/flow_state.h"
#include "render/render_flow.h"
#include "tests/module/render_setup.h"

namespace {

using vant::FlowState;

// Runs the command and keeps a copy of the FlowState the iterate service got.
template <typename Pixel = Pixel8>
struct Captured {
    // What the command returned to the host, kept apart from the 0 that the iterate callback
    // answers.
    HostError result = 0;
    // Stays false when the frame ends before the iterate call, as it does on a refusal or a plain
    // copy. Tests assert it first, because state then holds only its zero-initialised values.
    bool iterated = false;
    FlowState<Pixel> state{};
};

// Pixel must match the depth the frame runs at: refcon is an untyped pointer, and the cast below
// believes whatever type is named here. The default suits tests that leave the host's pixel format
// alone.
template <typename Pixel = Pixel8>
Captured<Pixel> runAndCapture(RenderSetup& setup, int32_t command) {
    Captured<Pixel> c;
    // The callback holds c by reference, so it belongs to the one run made in this function. Each
    // caller builds a fresh setup and runs it once.
    setup.host.onIterate = [&](const fakehost::IterateCall& call) {
        c.iterated = true;
        // Copied by value during the call, so the tests can read the figures after the command has
        // returned without relying on the lifetime of the frame's own state.
        c.state = *static_cast<const FlowState<Pixel>*>(call.refcon);
        return HostError{0};
    };
    c.result = setup.run(command);
    return c;
}

// Pixel aspect enters the horizontal factors only, and each toFull is the reciprocal of its
// fromFull. Comparison is exact, so the expected figures must round just as the code does.
TEST(ScaleFactors, FollowDownsamplingAndPixelAspect) {
    struct Row {
        RationalScale dsx, dsy, par;
        double aspectInverse, fromFullX, fromFullY, toFullX, toFullY;
    };
    // Second row: aspect 2/1 gives an inverse of 0.5, half resolution makes fromFullX 0.5 / 2 =
    // 0.25, and toFullX is 4. The last row is written as expressions because 1.1 / 4 and 1 / 3
    // have no exact double.
    const Row rows[] = {
        {{1, 1}, {1, 1}, {1, 1}, 1, 1, 1, 1, 1},
        {{1, 2}, {1, 2}, {2, 1}, 0.5, 0.25, 0.5, 4, 2},
        {{1, 2}, {1, 2}, {1, 1}, 1, 0.5, 0.5, 2, 2},
        {{1, 1}, {1, 1}, {2, 1}, 0.5, 0.5, 1, 2, 1},
        {{1, 4}, {1, 3}, {10, 11}, 1.1, (1 * 1.1) / 4, 1.0 / 3, 1 / ((1 * 1.1) / 4), 3},
    };
    for (const Row& r : rows) {
        InData in{};
        in.downsample_x = r.dsx;
        in.downsample_y = r.dsy;
        in.pixel_aspect_ratio = r.par;
        const vant::ScaleFactors s = vant::computeScaleFactors(in);
        EXPECT_EQ(s.aspectInverse, r.aspectInverse);
        EXPECT_EQ(s.fromFullX, r.fromFullX);
        EXPECT_EQ(s.fromFullY, r.fromFullY);
        EXPECT_EQ(s.toFullX, r.toFullX);
        EXPECT_EQ(s.toFullY, r.toFullY);
    }
}

// Two checks per row: an exact one against the formula recomputed below, and one against fixed
// decimals, which would catch the same mistake made in both places.
TEST(FrameSetup, StrengthSofteningAndFalloffFigures) {
    struct Row {
        const char* name;
        double amount1, amount2, falloff;
        int32_t finer;
        int32_t width, height;
        RationalScale par, downsample;
        double strength1, strength2, softening;  // to the six decimals shown; 0 when not given
    };
    // First row: the diagonal is sqrt(1920² + 1080²) = 2202.907, the amount 10 * 0.4 = 4 and k = 2
    // * 1.0001 + 1 = 3.0002, which multiply to 26436.648. Finer controls divide that by 20. Half
    // resolution changes nothing, since the diagonal uses the full-size layer.
    const Row rows[] = {
        {"hd", 10, 0, 1, 0, 1920, 1080, {1, 1}, {1, 1}, 26436.648367, 0, 1024.710029},
        {"hd_finer", 10, 0, 1, 1, 1920, 1080, {1, 1}, {1, 1}, 1321.832418, 0, 1024.710029},
        {"hd_half_res", 10, 0, 1, 0, 1920, 1080, {1, 1}, {1, 2}, 26436.648367, 0, 1024.710029},
        {"falloff_0", 0, -5, 0, 0, 1920, 1080, {1, 1}, {1, 1}, 0, 0, 1.000693},
        {"negative", -10, 10, 1, 0, 1920, 1080, {1, 1}, {1, 1}, -26436.648367, 26436.648367, 1024.710029},
        {"aspect_2", 3, 0, 0.5, 0, 720, 480, {2, 1}, {1, 1}, 0, 0, 0},
        {"aspect_10_11", 7, -2, 2.5, 1, 720, 576, {10, 11}, {1, 1}, 0, 0, 0},
    };
    for (const Row& r : rows) {
        RenderSetup setup;
        auto& host = setup.host;
        host.setSlider(3, r.amount1);
        host.setSlider(5, r.amount2);
        host.setSlider(8, r.falloff);
        host.setCheckbox(1, r.finer);
        host.in.width = r.width;
        host.in.height = r.height;
        host.in.pixel_aspect_ratio = r.par;
        host.in.downsample_x = host.in.downsample_y = r.downsample;
        const auto c = runAndCapture(setup, kCmdRender);
        ASSERT_TRUE(c.iterated) << r.name;

        // The rule, step by step.
        const double aspectInverse = static_cast<double>(r.par.den) / r.par.num;
        // The width measured in square pixels, not the width squared: dividing by the inverse
        // multiplies by the aspect, so 720 at 2/1 becomes 1440.
        const double widthSquare = r.width / aspectInverse;
        const double h = r.height;
        // The small addition keeps the exponent above zero: falloff 0 gives 2^0.001 = 1.000693,
        // not exactly 1.
        const double fo = r.falloff + 0.0001;
        // The order and grouping of these products matter. The strengths are compared with ==, and
        // doing the division by 20 or the factor k at another point could change the last bit.
        double a1 = r.amount1 * 0.4, a2 = r.amount2 * 0.4;
        if (r.finer) {
            a1 = a1 / 20.0;
            a2 = a2 / 20.0;
        }
        const double k = (fo + fo) + 1.0;
        const double diag = std::sqrt(h * h + widthSquare * widthSquare);

        // The frame computes its power and root through the host's callbacks, which record their
        // arguments. One call of each per frame is expected, so the inputs can be checked as well
        // as the results.
        ASSERT_EQ(host.pows.size(), 1u);
        EXPECT_EQ(host.pows[0].first, 2.0);
        EXPECT_EQ(host.pows[0].second, fo * 10.0) << r.name;
        ASSERT_EQ(host.sqrts.size(), 1u);
        EXPECT_EQ(host.sqrts[0], h * h + widthSquare * widthSquare) << r.name;
        EXPECT_EQ(c.state.softening, std::pow(2.0, fo * 10.0)) << r.name;
        EXPECT_EQ(c.state.strength1, diag * (a1 * k)) << r.name;
        EXPECT_EQ(c.state.strength2, diag * (a2 * k)) << r.name;
        // A zero in the table means either that no figure was given or that the amount is zero.
        // The exact comparison above covers both cases.
        if (r.strength1 != 0) {
            EXPECT_NEAR(c.state.strength1, r.strength1, 5e-7) << r.name;
        }
        if (r.strength2 != 0) {
            EXPECT_NEAR(c.state.strength2, r.strength2, 5e-7) << r.name;
        }
        if (r.softening != 0) {
            EXPECT_NEAR(c.state.softening, r.softening, 5e-7) << r.name;
        }
    }
}

TEST(FrameSetup, NonSquarePixelsWidenTheLayer) {
    // 720 wide at 10/11: 654.545455 square pixels.
    RenderSetup setup;
    setup.host.in.width = 720;
    setup.host.in.height = 480;
    setup.host.in.pixel_aspect_ratio = {10, 11};
    runAndCapture(setup, kCmdRender);
    ASSERT_EQ(setup.host.sqrts.size(), 1u);
    // The root's argument is height² + width², so taking off 480² leaves the square of the
    // corrected width. An aspect below 1 makes that width smaller than 720.
    EXPECT_NEAR(std::sqrt(setup.host.sqrts[0] - 480.0 * 480.0), 654.545455, 5e-7);
}

TEST(FrameSetup, ScaleFieldsAndFootprintScaleReachTheFlowState) {
    struct Row {
        RationalScale downsample, par;
        int32_t antialiasing;
        double toFullX, toFullY, fromFullX, fromFullY, footprintScale;
    };
    // Popup choices 1, 2 and 3 map to footprint scales 0.5, 0.75 and 1.0. In the last row half
    // resolution and aspect 2/1 combine: fromFullX is 0.5 / 2 = 0.25 and toFullX 4, while toFullY
    // stays 2.
    const Row rows[] = {
        {{1, 1}, {1, 1}, 1, 1, 1, 1, 1, 0.5},
        {{1, 2}, {1, 1}, 2, 2, 2, 0.5, 0.5, 0.75},
        {{1, 1}, {2, 1}, 3, 2, 1, 0.5, 1, 1.0},
        {{1, 2}, {2, 1}, 2, 4, 2, 0.25, 0.5, 0.75},
    };
    for (const Row& r : rows) {
        RenderSetup setup;
        setup.host.in.downsample_x = setup.host.in.downsample_y = r.downsample;
        setup.host.in.pixel_aspect_ratio = r.par;
        setup.host.setPopup(7, r.antialiasing);
        const auto c = runAndCapture(setup, kCmdRender);
        ASSERT_TRUE(c.iterated);
        EXPECT_EQ(c.state.toFullX, r.toFullX);
        EXPECT_EQ(c.state.toFullY, r.toFullY);
        EXPECT_EQ(c.state.fromFullX, r.fromFullX);
        EXPECT_EQ(c.state.fromFullY, r.fromFullY);
        EXPECT_EQ(c.state.footprintScale, r.footprintScale);
        // These are the last valid indices, one less than the size, so 64 by 48 pixels give 63 and
        // 47.
        EXPECT_EQ(c.state.maxX, 63);
        EXPECT_EQ(c.state.maxY, 47);
    }
}

TEST(FrameSetup, KnotsAndOffsetsFollowTheWorldOrigins) {
    struct Row {
        int32_t command;
        int32_t outX, outY, inX, inY;
        double knot1X, knot1Y;  // expected in the FlowState
        int32_t offsetX, offsetY;
    };
    // Knots move into output pixels by subtracting the output origin, and the offset is output
    // origin minus input origin. Second row: 100.5 - 12 = 88.5, and the offsets are 12 - (-20) =
    // 32 and 6 - 30 = -24.
    const Row rows[] = {
        {kCmdSmartRender, -40, 10, 0, 0, 140.5, 10.25, -40, 10},
        {kCmdSmartRender, 12, 6, -20, 30, 88.5, 14.25, 32, -24},
        {kCmdRender, -40, 10, 5, 5, 100.5, 20.25, 0, 0},  // the plain Render ignores origins
    };
    for (const Row& r : rows) {
        RenderSetup setup;
        setup.host.setPoint(2, 100.5, 20.25);
        // The second knot lies left of the layer and far below it. It must be shifted like the
        // first and not clamped to the image.
        setup.host.setPoint(4, -3.0, 1000.75);
        setup.output.world.origin_x = r.outX;
        setup.output.world.origin_y = r.outY;
        setup.input.world.origin_x = r.inX;
        setup.input.world.origin_y = r.inY;
        const auto c = runAndCapture(setup, r.command);
        ASSERT_TRUE(c.iterated);
        const int32_t originX = r.command == kCmdRender ? 0 : r.outX;
        const int32_t originY = r.command == kCmdRender ? 0 : r.outY;
        EXPECT_EQ(c.state.knot1X, r.knot1X);
        EXPECT_EQ(c.state.knot1Y, r.knot1Y);
        EXPECT_EQ(c.state.knot2X, -3.0 - originX);
        EXPECT_EQ(c.state.knot2Y, 1000.75 - originY);
        EXPECT_EQ(c.state.originX, originX);
        EXPECT_EQ(c.state.originY, originY);
        EXPECT_EQ(c.state.offsetX, r.offsetX);
        EXPECT_EQ(c.state.offsetY, r.offsetY);
    }
}

TEST(FrameSetup, RenderQualityPicksTheSampler) {
    // Only kQualityHigh selects area sampling. Values with no name, such as 2 and -1, fall back to
    // the subpixel sampler, and the function not chosen stays null.
    for (int32_t quality : {kQualityHigh, kQualityLow, 2, -1}) {
        RenderSetup setup;
        setup.host.in.quality = quality;
        const auto c = runAndCapture(setup, kCmdRender);
        ASSERT_TRUE(c.iterated);
        if (quality == kQualityHigh) {
            EXPECT_EQ(c.state.areaSample, setup.host.sampling8.area_sample);
            EXPECT_EQ(c.state.subpixelSample, nullptr);
        } else {
            EXPECT_EQ(c.state.subpixelSample, setup.host.sampling8.subpixel_sample);
            EXPECT_EQ(c.state.areaSample, nullptr);
        }
        EXPECT_EQ(c.state.effectRef, &setup.host);
        EXPECT_EQ(c.state.inData, &setup.host.in);
        // Parameter 0 is the input layer, and the plain Render command samples straight from it.
        EXPECT_EQ(c.state.sampleParams.src, &setup.host.paramValues[0].u.layer);
        EXPECT_EQ(c.state.sampleParams.x_radius, 0);
        EXPECT_EQ(c.state.sampleParams.area, 0);
        EXPECT_EQ(c.state.tileEdges, true);
    }
}

TEST(FrameSetup, ASuiteWithoutTheNeededFunctionIsRefused) {
    struct Row {
        int32_t quality;
        bool dropSubpixel, dropArea, dropIterate;
    };
    // Each row removes just the function that its quality setting needs. The suite itself is still
    // acquired, so the refusal has to release it on the way out as well.
    const Row rows[] = {{kQualityLow, true, false, false}, {kQualityHigh, false, true, false},
                        {kQualityLow, false, false, true}};
    for (const Row& r : rows) {
        RenderSetup setup;
        auto& host = setup.host;
        host.in.quality = r.quality;
        if (r.dropSubpixel) host.sampling8.subpixel_sample = nullptr;
        if (r.dropArea) host.sampling8.area_sample = nullptr;
        if (r.dropIterate) host.iterate8.iterate = nullptr;
        EXPECT_EQ(setup.run(kCmdRender), 516);
        EXPECT_TRUE(host.iterates.empty());
        EXPECT_TRUE(host.eachSuiteReleasedOnce());
    }
}

TEST(FrameSetup, TheIterateCallCoversTheOutputExtent) {
    RenderSetup setup;
    setup.output = fakehost::TestWorld(200, 120);
    // Left, top, right, bottom. The extent leaves out ten rows at the top and ten at the bottom of
    // the 120, so passing the whole world by mistake would show.
    setup.output.world.extent_hint = {0, 10, 200, 110};
    setup.host.iterateCode = 1;  // an interrupt, passed on
    EXPECT_EQ(setup.run(kCmdRender), 1);
    ASSERT_EQ(setup.host.iterates.size(), 1u);
    const auto& it = setup.host.iterates[0];
    EXPECT_EQ(it.suite, "8");
    EXPECT_EQ(it.inData, &setup.host.in);
    EXPECT_EQ(it.progressBase, 0);
    EXPECT_EQ(it.progressFinal, 100);
    // No source goes through the iterate call itself; the pixel function finds it through
    // sampleParams in the FlowState.
    EXPECT_EQ(it.src, nullptr);
    ASSERT_TRUE(it.hasArea);
    EXPECT_EQ(it.area.left, 0);
    EXPECT_EQ(it.area.top, 10);
    EXPECT_EQ(it.area.right, 200);
    EXPECT_EQ(it.area.bottom, 110);
    EXPECT_EQ(it.pixelFunc, reinterpret_cast<void*>(&vant::FlowPixel8));
    EXPECT_EQ(it.dst, &setup.output.world);
}

TEST(FrameSetup, EachDepthUsesItsOwnSuitesAndPixelFunction) {
    struct Row {
        uint32_t format;
        const char* sampling;
        const char* iterate;
        const char* iterateTag;
        void* pixelFunc;
    };
    // Suite names are matched letter for letter, and their capitals differ: "Iterate8" but
    // "iterate16" and "iterateFloat". A changed letter here would look up a suite that was never
    // acquired.
    const Row rows[] = {
        {kPixelFormatArgb32, "PF Sampling8 Suite 1", "PF Iterate8 Suite 1", "8", reinterpret_cast<void*>(&vant::FlowPixel8)},
        {kPixelFormatArgb64, "PF Sampling16 Suite 1", "PF iterate16 Suite 1", "16", reinterpret_cast<void*>(&vant::FlowPixel16)},
        {kPixelFormatArgb128, "PF SamplingFloat Suite 1", "PF iterateFloat Suite 1", "Float",
         reinterpret_cast<void*>(&vant::FlowPixelFloat)},
    };
    for (const Row& r : rows) {
        RenderSetup setup;
        auto& host = setup.host;
        host.reportedPixelFormat = r.format;
        ASSERT_EQ(setup.run(kCmdSmartRender), 0);
        ASSERT_EQ(host.iterates.size(), 1u);
        EXPECT_EQ(host.iterates[0].suite, r.iterateTag);
        EXPECT_EQ(host.iterates[0].pixelFunc, r.pixelFunc);
        EXPECT_EQ(host.acquired[r.sampling], 1);
        EXPECT_EQ(host.acquired[r.iterate], 1);
        EXPECT_EQ(host.acquired["PF World Suite 2"], 1);
        // The three are the world suite, which tells the pixel format, and one sampling and one
        // iterate suite for that depth.
        EXPECT_EQ(host.acquiredTotal(), 3) << "no other depth's suites";
        EXPECT_TRUE(host.eachSuiteReleasedOnce());
    }
}

TEST(FrameSetup, HostCallsComeInTheirOrder) {
    RenderSetup setup;
    setup.run(kCmdRender);
    // The world suite is released before any parameter is read, and each parameter is checked in
    // before the next is checked out. The sampling and iterate suites come only after the maths
    // and are released in reverse order.
    const std::vector<std::string> expected = {
        "acquire PF World Suite 2", "get_pixel_format", "release PF World Suite 2",
        "checkout 3", "checkin 3", "checkout 5", "checkin 5", "checkout 8", "checkin 8",
        "checkout 6", "checkin 6", "checkout 1", "checkin 1", "checkout 7", "checkin 7",
        "checkout 2", "checkin 2", "checkout 4", "checkin 4",
        "pow", "sqrt", "acquire PF Sampling8 Suite 1", "acquire PF Iterate8 Suite 1", "iterate 8",
        "release PF Iterate8 Suite 1", "release PF Sampling8 Suite 1"};
    EXPECT_EQ(setup.host.calls, expected);
    // Every parameter must be read at the same moment, that of the frame being rendered, or an
    // animated control would mix values from different times.
    for (const auto& checkout : setup.host.paramCheckouts) {
        EXPECT_EQ(checkout.time, 48);
        EXPECT_EQ(checkout.timeStep, 2);
        EXPECT_EQ(checkout.timeScale, 24u);
        EXPECT_EQ(checkout.effect, &setup.host);
    }
}

TEST(FrameSetup, ARefusedCheckoutStopsTheFrameWithItsCode) {
    // Read order: 3, 5, 8, 6, 1, 7, 2, 4. The refused one is not checked in;
    // those before it are; nothing reaches the output.
    const int32_t order[] = {3, 5, 8, 6, 1, 7, 2, 4};
    for (int position = 0; position < 8; ++position) {
        for (int32_t command : {kCmdRender, kCmdSmartRender}) {
            RenderSetup setup;
            auto& host = setup.host;
            // Each position gets its own code, so the result tells which checkout stopped the
            // frame. At position 2, parameter 8 is refused with 27, after three checkouts and two
            // checkins, those of 3 and 5.
            host.checkoutCodes[order[position]] = 25 + position;
            EXPECT_EQ(setup.run(command), 25 + position) << "refused " << order[position];
            EXPECT_EQ(host.paramCheckouts.size(), static_cast<size_t>(position + 1));
            ASSERT_EQ(host.paramCheckinIds.size(), static_cast<size_t>(position));
            for (int i = 0; i < position; ++i) EXPECT_EQ(host.paramCheckinIds[i], order[i]);
            EXPECT_TRUE(host.copies.empty());
            EXPECT_TRUE(host.fills.empty());
            EXPECT_TRUE(host.iterates.empty());
            EXPECT_TRUE(host.pows.empty());
            EXPECT_EQ(host.acquired["PF Sampling8 Suite 1"], 0);
            // The world suite was already taken and given back before the first parameter was
            // read, so this holds at position 0 too.
            EXPECT_TRUE(host.eachSuiteReleasedOnce());
        }
    }
}

TEST(ZeroAmountCopy, RenderCommandCopiesTheWholeWorld) {
    RenderSetup setup;
    auto& host = setup.host;
    host.setSlider(3, 0.0);
    host.setSlider(5, 0.0);
    // A nonzero answer from the copy must become the command's own result.
    host.copyCode = 9;
    EXPECT_EQ(setup.run(kCmdRender), 9);
    ASSERT_EQ(host.copies.size(), 1u);
    EXPECT_EQ(host.copies[0].src, &host.paramValues[0].u.layer);
    EXPECT_EQ(host.copies[0].dst, &setup.output.world);
    // No rectangles means the whole world. Smart Render, tested next, passes both.
    EXPECT_FALSE(host.copies[0].hasSrcRect);
    EXPECT_FALSE(host.copies[0].hasDstRect);
    // All eight parameters are read even though the two amounts alone decide on the copy.
    EXPECT_EQ(host.paramCheckouts.size(), 8u);
    EXPECT_EQ(host.calls.back(), "copy") << "nothing after the copy";
    EXPECT_TRUE(host.iterates.empty());
    EXPECT_TRUE(host.pows.empty());
    EXPECT_EQ(host.acquired["PF Sampling8 Suite 1"], 0);
    EXPECT_EQ(host.acquired["PF Iterate8 Suite 1"], 0);
}

TEST(ZeroAmountCopy, SmartRenderCopiesTheExtentWithoutShiftingIt) {
    // Output 120 × 90. Source = destination moved back by the origin offset
    // (input origin − output origin), the same mapping every rendered pixel uses.
    struct Row {
        const char* name;
        Rect extent;
        int32_t inX, inY, outX, outY;
        Rect destination, source;
    };
    // Destination is the extent plus input origin minus output origin, cut to the output; source
    // is that result moved back. Third row: the shift is (-20, 10), so {4, 2, 100, 80} becomes
    // {-16, 12, 80, 90}, is cut to {0, 12, 80, 90} and reads from {20, 2, 100, 80}. An empty
    // extent stands for the whole output. In the last row the left edge, 200, stays past the cut
    // right edge, 120.
    const Row rows[] = {
        {"input_origin_negative", {0, 0, 100, 80}, -10, -5, 0, 0, {0, 0, 90, 75}, {10, 5, 100, 80}},
        {"extent_off_the_corner", {4, 2, 100, 80}, 0, 0, 0, 0, {4, 2, 100, 80}, {4, 2, 100, 80}},
        {"both_origins_moved", {4, 2, 100, 80}, 10, 20, 30, 10, {0, 12, 80, 90}, {20, 2, 100, 80}},
        {"extent_larger_than_output", {0, 0, 300, 200}, 0, 0, 0, 0, {0, 0, 120, 90}, {0, 0, 120, 90}},
        {"empty_extent", {5, 5, 5, 50}, 3, -2, 1, 1, {0, 0, 120, 90}, {-2, 3, 118, 93}},
        {"extent_beside_output", {0, 0, 50, 50}, 200, 0, 0, 0, {200, 0, 120, 50}, {0, 0, -80, 50}},
    };
    for (const Row& r : rows) {
        RenderSetup setup;
        auto& host = setup.host;
        setup.output = fakehost::TestWorld(120, 90);
        setup.input = fakehost::TestWorld(300, 200);
        setup.input.world.extent_hint = r.extent;
        setup.input.world.origin_x = r.inX;
        setup.input.world.origin_y = r.inY;
        setup.output.world.origin_x = r.outX;
        setup.output.world.origin_y = r.outY;
        host.setSlider(3, 0.0);
        host.setSlider(5, 0.0);
        ASSERT_EQ(setup.run(kCmdSmartRender), 0) << r.name;
        ASSERT_EQ(host.copies.size(), 1u) << r.name;
        const auto& copy = host.copies[0];
        ASSERT_TRUE(copy.hasSrcRect && copy.hasDstRect);
        // Smart Render copies from the input world it was handed, not from the layer in parameter
        // 0 as the plain Render does.
        EXPECT_EQ(copy.src, &setup.input.world);
        EXPECT_EQ(copy.dst, &setup.output.world);
        const Rect& d = copy.dstRect;
        const Rect& s = copy.srcRect;
        EXPECT_EQ((std::vector<int32_t>{d.left, d.top, d.right, d.bottom}),
                  (std::vector<int32_t>{r.destination.left, r.destination.top, r.destination.right, r.destination.bottom}))
            << r.name;
        EXPECT_EQ((std::vector<int32_t>{s.left, s.top, s.right, s.bottom}),
                  (std::vector<int32_t>{r.source.left, r.source.top, r.source.right, r.source.bottom}))
            << r.name;
        EXPECT_TRUE(host.iterates.empty());
    }
}

// The copy needs both amounts to be zero. With one left the frame renders, and the zero amount
// yields a strength of exactly 0, since it is a factor of the product.
TEST(ZeroAmountCopy, OneZeroAmountStillRenders) {
    for (int which : {3, 5}) {
        RenderSetup setup;
        setup.host.setSlider(3, which == 3 ? 0.0 : 2.5);
        setup.host.setSlider(5, which == 5 ? 0.0 : 2.5);
        const auto c = runAndCapture(setup, kCmdRender);
        ASSERT_TRUE(c.iterated);
        EXPECT_TRUE(setup.host.copies.empty());
        EXPECT_EQ(which == 3 ? c.state.strength1 : c.state.strength2, 0.0);
        EXPECT_NE(which == 3 ? c.state.strength2 : c.state.strength1, 0.0);
    }
}

}  // namespace
