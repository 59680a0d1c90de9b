// The render entry: Smart Render's checkouts, empty requests and degenerate
// worlds, and the pixel-format dispatch with its fallback.
#include <gtest/gtest.h>

#include <string>

#include "tests/module/render_setup.h"

namespace {

TEST(SmartRender, AnEmptyRequestClearsTheWholeOutputAndReadsNothing) {
    // A request counts as empty when right is not beyond left or bottom is not beyond top. {5, 9,
    // 3, 20} is inverted in width, and {0, 30, 64, 30} has a width but no height.
    const Rect requests[] = {{10, 10, 10, 50}, {0, 0, 0, 0}, {5, 9, 3, 20}, {0, 30, 64, 30}};
    for (const Rect& request : requests) {
        RenderSetup setup;
        auto& host = setup.host;
        host.smartRenderInput.output_request.rect = request;
        // A non-zero fill code shows that the command returns the fill's own result instead of a
        // fixed success.
        host.fillCode = 13;
        EXPECT_EQ(setup.run(kCmdSmartRender), 13);
        ASSERT_EQ(host.fills.size(), 1u);
        EXPECT_EQ(host.fills[0].world, &setup.output.world);
        // A null colour together with no rectangle asks the host to clear the complete world.
        EXPECT_EQ(host.fills[0].color, nullptr);
        EXPECT_FALSE(host.fills[0].hasRect);
        EXPECT_TRUE(host.paramCheckouts.empty());
        // The command ends before the pixel format is asked for, so an empty request works
        // whatever format the output has.
        EXPECT_TRUE(host.pixelFormatQueries.empty());
        EXPECT_EQ(host.acquiredTotal(), 0);
    }
}

TEST(SmartRender, CheckoutsAndDegenerateWorlds) {
    struct Row {
        const char* name;
        HostError inputCode, outputCode;
        bool nullInput, nullOutput;
        int32_t inW, inH, outW, outH;
        HostError expected;
        int outputCheckouts;
        bool renders;
    };
    // The input is checked out before the output, so a refused input leaves the output count at 0
    // and a refused output leaves it at 1. A null world, or one whose width or height is zero or
    // negative, is no error: both checkouts have happened, the result is 0 and nothing is
    // rendered.
    const Row rows[] = {
        {"renders", 0, 0, false, false, 64, 48, 64, 48, 0, 1, true},
        {"input_refused", 7, 0, false, false, 64, 48, 64, 48, 7, 0, false},
        {"output_refused", 0, 8, false, false, 64, 48, 64, 48, 8, 1, false},
        {"null_input", 0, 0, true, false, 64, 48, 64, 48, 0, 1, false},
        {"null_output", 0, 0, false, true, 64, 48, 64, 48, 0, 1, false},
        {"input_width_0", 0, 0, false, false, 0, 48, 64, 48, 0, 1, false},
        {"input_height_0", 0, 0, false, false, 64, 0, 64, 48, 0, 1, false},
        {"output_width_negative", 0, 0, false, false, 64, 48, -1, 48, 0, 1, false},
        {"output_height_0", 0, 0, false, false, 64, 48, 64, 0, 0, 1, false},
    };
    for (const Row& r : rows) {
        RenderSetup setup;
        auto& host = setup.host;
        setup.input = fakehost::TestWorld(r.inW, r.inH);
        setup.output = fakehost::TestWorld(r.outW, r.outH);
        // The pointers are set after the worlds have been given their sizes, and a null here
        // stands for a checkout that succeeds without handing over a world.
        host.inputWorldToHand = r.nullInput ? nullptr : &setup.input.world;
        host.outputWorldToHand = r.nullOutput ? nullptr : &setup.output.world;
        host.layerPixelsCode = r.inputCode;
        host.outputCheckoutCode = r.outputCode;
        EXPECT_EQ(setup.run(kCmdSmartRender), r.expected) << r.name;
        ASSERT_EQ(host.layerPixelCheckoutIds.size(), 1u) << r.name;
        // Pre-Render made its full-size checkout under id 0; 9999 was the one-pixel probe.
        EXPECT_EQ(host.layerPixelCheckoutIds[0], 0) << "the real input checkout's id";
        EXPECT_EQ(host.outputCheckouts, r.outputCheckouts) << r.name;
        EXPECT_EQ(host.iterates.size(), r.renders ? 1u : 0u) << r.name;
        if (!r.renders) {
            EXPECT_TRUE(host.fills.empty()) << r.name << ": the output stays as the host gave it";
            EXPECT_TRUE(host.copies.empty()) << r.name;
        }
        // The input pixels are not checked in by the module in any of the rows, whether the frame
        // renders, stops early or fails.
        for (const std::string& call : host.calls) EXPECT_NE(call, "checkin_layer_pixels");
    }
}

TEST(SmartRender, TheRenderUsesTheCheckedOutWorlds) {
    RenderSetup setup;
    ASSERT_EQ(setup.run(kCmdSmartRender), 0);
    ASSERT_EQ(setup.host.iterates.size(), 1u);
    EXPECT_EQ(setup.host.iterates[0].dst, &setup.output.world);
    ASSERT_EQ(setup.host.pixelFormatQueries.size(), 1u);
    EXPECT_EQ(setup.host.pixelFormatQueries[0], &setup.output.world);
}

// Unlike Smart Render, the plain Render command has no early exit for a degenerate output. With a
// width of 0 it still reads its eight parameters and makes the iterate call, leaving it to the
// host to find no pixels in the area.
TEST(RenderCommand, AZeroWidthOutputStillReachesTheFrameSetUp) {
    RenderSetup setup;
    setup.output = fakehost::TestWorld(0, 48);
    setup.output.world.extent_hint = {0, 0, 0, 48};
    EXPECT_EQ(setup.run(kCmdRender), 0);
    EXPECT_EQ(setup.host.paramCheckouts.size(), 8u);
    EXPECT_EQ(setup.host.iterates.size(), 1u);
}

TEST(PixelFormat, DispatchesByTheHostsAnswer) {
    struct Row {
        uint32_t reported;
        bool writes;
        HostError expected;
        const char* iterate;  // null: nothing rendered
    };
    // Three formats lead to a renderer, and any other value gives 516. The last row has the suite
    // write nothing, so the module's variable must not start out as one of the three valid
    // formats, or a silent query would render at a guessed depth.
    const Row rows[] = {
        {kPixelFormatArgb128, true, 0, "Float"},
        {kPixelFormatArgb64, true, 0, "16"},
        {kPixelFormatArgb32, true, 0, "8"},
        {kPixelFormatInvalid, true, 516, nullptr},
        {pixelFormatCode('y', 'u', 'v', 'a'), true, 516, nullptr},
        {0, true, 516, nullptr},
        {kPixelFormatArgb32, false, 516, nullptr},  // the suite answers nothing: still 'badf'
    };
    for (const Row& r : rows) {
        // Both commands go through the same format choice, so each row has to hold for both.
        for (int32_t command : {kCmdRender, kCmdSmartRender}) {
            RenderSetup setup;
            auto& host = setup.host;
            host.reportedPixelFormat = r.reported;
            host.worldSuiteWritesFormat = r.writes;
            host.worldSuiteCode = 3;  // the query's own code is not examined
            EXPECT_EQ(setup.run(command), r.expected) << r.reported;
            EXPECT_EQ(host.pixelFormatQueries.size(), 1u) << "asked once";
            EXPECT_EQ(host.acquired["PF World Suite 2"], 1);
            // The world suite is given back before the format is judged, so the 516 rows release
            // it as well.
            EXPECT_EQ(host.released["PF World Suite 2"], 1);
            if (r.iterate == nullptr) {
                EXPECT_TRUE(host.iterates.empty());
                // The format is settled before the first parameter checkout, which spares the
                // refused frames from having to undo one.
                EXPECT_TRUE(host.paramCheckouts.empty()) << "nothing read for an unknown format";
                EXPECT_TRUE(host.copies.empty());
            } else {
                ASSERT_EQ(host.iterates.size(), 1u);
                EXPECT_EQ(host.iterates[0].suite, r.iterate);
            }
        }
    }
}

TEST(PixelFormat, WithoutTheWorldSuiteTheDeepFlagDecides) {
    struct Row {
        bool refused;       // error code, or success with no suite
        int32_t flags;
        const char* iterate;
        int released;
    };
    // With no world suite, the choice falls to the output's deep flag, which can tell 16-bit from
    // 8-bit but can't express float. The flags 0x6 lack that bit and give "8"; adding 0x4 to it
    // still gives "16". A suite refused with an error is not released. One acquired with success
    // but without a pointer is released once, since the acquire itself succeeded.
    const Row rows[] = {
        {true, kWorldFlagDeep, "16", 0},
        {true, 0, "8", 0},
        {true, 0x6, "8", 0},  // other flags never make it float
        {false, kWorldFlagDeep | 0x4, "16", 0},
        {false, 0, "8", 0},
    };
    for (const Row& r : rows) {
        RenderSetup setup;
        auto& host = setup.host;
        (r.refused ? host.refusedSuites : host.emptySuites).insert("PF World Suite 2");
        host.reportedPixelFormat = kPixelFormatArgb128;  // would be float, were it asked
        setup.output.world.flags = r.flags;
        EXPECT_EQ(setup.run(kCmdSmartRender), 0);
        ASSERT_EQ(host.iterates.size(), 1u);
        EXPECT_EQ(host.iterates[0].suite, r.iterate);
        EXPECT_TRUE(host.pixelFormatQueries.empty());
        EXPECT_EQ(host.released["PF World Suite 2"], r.released);
    }
}

}  // namespace
