// Smart Pre-Render: the probe, the real input checkout, and the result
// rectangles reported back.
#include <gtest/gtest.h>

#include <vector>

#include "tests/module/render_setup.h"

namespace {

// Gives gtest a type it can compare and print element by element, in the order left, top, right,
// bottom.
std::vector<int32_t> corners(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

TEST(PreRender, ReportsTheInputAndItsPartInTheRequest) {
    struct Row {
        const char* name;
        Rect inputMax, request, result;
    };
    // The result is the request cut to the input's maximum rectangle. Where the two don't meet,
    // the far edge is pulled back to the near one: for wholly_right, left is max(0, 300) = 300 and
    // right would be min(200, 400) = 200, so right becomes 300 and the width is 0. A request that
    // is already empty or inverted comes back as it was, so {5, 5, 3, 9} keeps its right edge of
    // 3.
    const Row rows[] = {
        {"overlap", {0, 0, 200, 200}, {100, 50, 300, 250}, {100, 50, 200, 200}},
        {"request_around_corner", {0, 0, 200, 200}, {-50, -50, 50, 50}, {0, 0, 50, 50}},
        {"wholly_right", {0, 0, 200, 200}, {300, 0, 400, 100}, {300, 0, 300, 100}},
        {"wholly_below", {0, 0, 200, 200}, {0, 250, 100, 300}, {0, 250, 100, 250}},
        {"beyond_the_layer", {-20, -20, 220, 220}, {0, 0, 200, 200}, {0, 0, 200, 200}},
        {"request_contains_input", {-20, -20, 220, 220}, {-100, -100, 500, 500}, {-20, -20, 220, 220}},
        {"empty_request", {0, 0, 200, 200}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"inverted_request", {0, 0, 200, 200}, {5, 5, 3, 9}, {5, 5, 3, 9}},
    };
    for (const Row& r : rows) {
        RenderSetup setup;
        auto& host = setup.host;
        host.inputMaxRect = r.inputMax;
        host.preRenderInput.output_request.rect = r.request;
        ASSERT_EQ(setup.run(kCmdSmartPreRender), 0) << r.name;
        EXPECT_EQ(corners(host.preRenderOutput.result_rect), corners(r.result)) << r.name;
        // The maximum result does not depend on the request; even an empty request reports the
        // full input.
        EXPECT_EQ(corners(host.preRenderOutput.max_result_rect), corners(r.inputMax)) << r.name;
        ASSERT_EQ(host.layerCheckouts.size(), 2u) << r.name;
        EXPECT_EQ(corners(host.layerCheckouts[1].request.rect), corners(r.inputMax)) << r.name << ": all of the input";
    }
}

TEST(PreRender, TheProbeAndTheRealCheckoutCarryTheirRequests) {
    RenderSetup setup;
    auto& host = setup.host;
    RenderRequest& request = host.preRenderInput.output_request;
    // The fields get distinct non-zero values so that the checks below can tell a copied field
    // from a reset one.
    request = {{10, 20, 30, 40}, 2, 0x0e, 1, {9, 8, 7}, {11, 12, 13, 14}};
    host.inputMaxRect = {-5, -6, 70, 80};
    host.preRenderOutput.solid = 1;
    host.preRenderOutput.flags = 0x55;
    ASSERT_EQ(setup.run(kCmdSmartPreRender), 0);
    ASSERT_EQ(host.layerCheckouts.size(), 2u);
    struct Want {
        int32_t id;
        Rect rect;
    };
    // The first checkout is a one-pixel probe under id 9999. The second uses id 0 and asks for the
    // maximum rectangle the host reported, which is why the order matters. Smart Render later
    // fetches its pixels with id 0.
    const Want want[] = {{9999, {0, 0, 1, 1}}, {0, {-5, -6, 70, 80}}};
    for (int i = 0; i < 2; ++i) {
        const auto& c = host.layerCheckouts[i];
        EXPECT_EQ(c.effect, &host);
        EXPECT_EQ(c.index, 0);
        EXPECT_EQ(c.checkoutId, want[i].id);
        EXPECT_EQ(corners(c.request.rect), corners(want[i].rect));
        // Field and the zero-alpha flag are reset to 0 in both checkouts although the host asked
        // for 2 and 1. The channel mask and the unused and reserved words are carried over
        // unchanged.
        EXPECT_EQ(c.request.field, 0);
        EXPECT_EQ(c.request.preserve_rgb_of_zero_alpha, 0);
        EXPECT_EQ(c.request.channel_mask, 0x0e);
        EXPECT_EQ(c.request.unused[0], 9);
        EXPECT_EQ(c.request.unused[2], 7);
        EXPECT_EQ(c.request.reserved[0], 11);
        EXPECT_EQ(c.request.reserved[3], 14);
        EXPECT_EQ(c.time, 48);
        EXPECT_EQ(c.timeStep, 2);
        EXPECT_EQ(c.timeScale, 24u);
    }
    // Both checkouts write into the same record, so anything needed from the probe has to be read
    // before the second call.
    EXPECT_EQ(host.layerCheckouts[0].result, host.layerCheckouts[1].result) << "one checkout result record";
    // The host's own request and the output record's other fields stay as they were.
    EXPECT_EQ(request.field, 2);
    EXPECT_EQ(request.preserve_rgb_of_zero_alpha, 1);
    EXPECT_EQ(host.preRenderOutput.solid, 1);
    EXPECT_EQ(host.preRenderOutput.flags, 0x55);
    // Pre-Render is expected to work without acquiring a single suite.
    EXPECT_EQ(host.acquiredTotal(), 0);
}

TEST(PreRender, ARefusedCheckoutLeavesTheOutputRecordAlone) {
    struct Row {
        int refusedCall;
        HostError code;
        size_t checkouts;
    };
    // Refusing the probe stops the command after one checkout. Refusing the second call comes
    // after a probe that succeeded, and the output record must still be untouched, so the
    // rectangles may be written only once both calls have passed.
    const Row rows[] = {{1, 7, 1}, {2, 12, 2}};
    for (const Row& r : rows) {
        RenderSetup setup;
        auto& host = setup.host;
        // The codes are keyed by call number, counted from 1.
        host.layerCheckoutCodes[r.refusedCall] = r.code;
        host.preRenderInput.output_request.rect = {0, 0, 10, 10};
        // Recognisable values are put in beforehand, so a partial write before the failure would
        // show up.
        host.preRenderOutput.result_rect = {1, 2, 3, 4};
        host.preRenderOutput.max_result_rect = {5, 6, 7, 8};
        EXPECT_EQ(setup.run(kCmdSmartPreRender), r.code);
        EXPECT_EQ(host.layerCheckouts.size(), r.checkouts);
        EXPECT_EQ(corners(host.preRenderOutput.result_rect), (std::vector<int32_t>{1, 2, 3, 4}));
        EXPECT_EQ(corners(host.preRenderOutput.max_result_rect), (std::vector<int32_t>{5, 6, 7, 8}));
    }
}

}  // namespace
