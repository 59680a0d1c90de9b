// Faults injected through the real host: the n-th suite acquisition,
// parameter checkout, layer checkout, copy, fill or host allocation of a
// frame fails, for every n over a whole frame's calls, at every depth, both
// qualities, on the smart and the plain render path. The module must answer
// with its failure table's code (516 for a refused suite, the host's code
// passed through for a failed checkout, copy or fill, 4 for memory), write
// nothing after a failed parameter or layer checkout, and release every
// suite it acquired exactly once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refhost/fault_injection.h"
#include "refhost/services.h"
#include "tests/e2e/e2e_support.h"

namespace {

using refhost::Depth;
using refhost::FaultPlan;
using refhost::FaultSite;
using refhost::Image;

constexpr HostError kInjected = 7;  // a code no service returns by itself

struct Path {
    std::string name;
    Depth depth;
    int32_t quality;
    bool legacy;
};

std::vector<Path> allPaths() {
    std::vector<Path> paths;
    const std::pair<const char*, Depth> depths[] = {{"8", Depth::U8}, {"16", Depth::U16}, {"float", Depth::F32}};
    for (const auto& [depthName, depth] : depths)
        for (const int32_t quality : {kQualityLow, kQualityHigh})
            for (const bool legacy : {false, true})
                paths.push_back(Path{std::string(legacy ? "render" : "smart") + depthName +
                                         (quality == kQualityHigh ? "High" : "Draft"),
                                     depth, quality, legacy});
    return paths;
}

refhost::RenderSettings settingsFor(const Path& p) {
    refhost::RenderSettings s;
    s.depth = p.depth;
    s.quality = p.quality;
    s.legacyRender = p.legacy;
    return s;
}

bool untouched(const Image& output) {
    return output.samePixels(Image(output.depth(), output.width(), output.height()));
}

void expectSuitesBalanced(const refhost::FaultReport& report, const std::string& where) {
    EXPECT_FALSE(report.overReleased) << where;
    for (const auto& [suite, held] : report.suitesHeld) EXPECT_EQ(held, 0) << where << ": " << suite;
}

// The module's answer to each fault, worked out from its failure table.
struct Expectation {
    HostError code;
    bool outputUntouched;  // nothing written
    bool sameAsClean;      // the render is unharmed (a fallback covered it)
};

Expectation expectedFor(FaultSite site, const refhost::FaultReport& report, Depth depth) {
    switch (site) {
        case FaultSite::Param:
        case FaultSite::Layer:
        case FaultSite::Copy:
        case FaultSite::Fill: return {kInjected, true, false};
        case FaultSite::Allocation: return {kErrOutOfMemory, false, false};
        case FaultSite::Suite:
            if (report.refusedSuite == kWorldSuiteName) {
                // Without the World Suite the world's deep flag decides: 8 and
                // 16 bits render as before, float cannot be told and fails.
                if (depth == Depth::F32) return {kErrBadCallbackParam, true, false};
                return {kErrNone, false, true};
            }
            return {kErrBadCallbackParam, true, false};
    }
    return {};
}

class FaultSweep : public ::testing::TestWithParam<FaultSite> {};

TEST_P(FaultSweep, EveryCallOfAFrameFailingInTurnGivesTheTablesCode) {
    const FaultSite site = GetParam();
    const Image layer = testsupport::patternImage(Depth::U8, 48, 32);
    e2e::Controls controls;
    controls.amount1 = 40;
    controls.amount2 = -30;
    if (site == FaultSite::Copy) controls.amount1 = controls.amount2 = 0;  // the zero-amount copy
    const refhost::ParamStore store = e2e::storeFor(layer, controls);
    refhost::Host host(e2e::module(), 3);

    int64_t sweepSize = 0;
    for (const Path& path : allPaths()) {
        refhost::RenderSettings settings = settingsFor(path);
        const refhost::RenderResult clean = host.render(layer, store, 0, settings);
        ASSERT_EQ(clean.code, kErrNone) << path.name;
        expectSuitesBalanced(clean.faults, path.name + " without faults");
        // The balance is kept from what the host saw: a rendered frame takes
        // the World, sampling and iterate suites (the zero-amount copy none).
        if (site != FaultSite::Copy) {
            EXPECT_EQ(clean.faults.suitesHeld.size(), 3u) << path.name;
        }
        const int64_t calls = clean.faults.calls[static_cast<size_t>(site)];

        // One past the last call fails nothing.
        for (int64_t n = 1; n <= calls + 1; ++n) {
            settings.fault = FaultPlan{site, n, kInjected};
            const refhost::RenderResult r = host.render(layer, store, 0, settings);
            const std::string where = path.name + " " + refhost::faultSiteName(site) + " #" + std::to_string(n);
            ++sweepSize;
            expectSuitesBalanced(r.faults, where);
            if (n > calls) {
                EXPECT_FALSE(r.faults.fired) << where;
                EXPECT_EQ(r.code, kErrNone) << where;
                EXPECT_TRUE(r.output.samePixels(clean.output)) << where;
                continue;
            }
            ASSERT_TRUE(r.faults.fired) << where;
            const Expectation e = expectedFor(site, r.faults, path.depth);
            EXPECT_EQ(r.code, e.code) << where << (r.faults.refusedSuite.empty() ? "" : " refused " + r.faults.refusedSuite);
            if (e.outputUntouched) {
                EXPECT_TRUE(untouched(r.output)) << where << ": output written";
            }
            if (e.sameAsClean) {
                EXPECT_TRUE(r.output.samePixels(clean.output)) << where;
            }
        }
        // Every frame makes calls at the sites it uses (the plain Render
        // command is handed its layer and checks nothing out).
        if (!(site == FaultSite::Layer && path.legacy)) {
            EXPECT_GT(calls, 0) << path.name;
        }
    }
    std::printf("[ faults   ] %s: %lld renders\n", refhost::faultSiteName(site), static_cast<long long>(sweepSize));
    EXPECT_EQ(refhost::suitesHeld(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sites, FaultSweep,
                         ::testing::Values(FaultSite::Suite, FaultSite::Param, FaultSite::Layer, FaultSite::Copy,
                                           FaultSite::Allocation),
                         [](const auto& test) { return std::string(refhost::faultSiteName(test.param)); });

TEST(FaultPlanText, ParsesTheEnvironmentsForm) {
    struct Case {
        const char* text;
        bool valid;
        FaultSite site;
        int64_t nth;
        HostError code;
    } cases[] = {
        {"param:3", true, FaultSite::Param, 3, 7},   {"suite:1:516", true, FaultSite::Suite, 1, 516},
        {"alloc:12:-5", true, FaultSite::Allocation, 12, -5}, {"fill:0", false, {}, 0, 0},
        {"copy:", false, {}, 0, 0},                   {"disk:1", false, {}, 0, 0},
        {"layer:2:x", false, {}, 0, 0},               {"layer2", false, {}, 0, 0},
    };
    for (const Case& c : cases) {
        const auto plan = refhost::parseFaultPlan(c.text);
        ASSERT_EQ(plan.has_value(), c.valid) << c.text;
        if (!plan) continue;
        EXPECT_EQ(plan->site, c.site) << c.text;
        EXPECT_EQ(plan->nth, c.nth) << c.text;
        EXPECT_EQ(plan->code, c.code) << c.text;
    }
}



// The renderer never asks for an empty region, so the fill of an empty
// request is driven here directly: a Smart Render command through the host's
// own services with a request of no width.
HostError smartRenderEmptyRequest(refhost::FaultInjector& injector, Image& input, Image& output) {
    refhost::CallContext ctx;
    ctx.faults = &injector;
    ctx.layerWorld = &input.world();
    ctx.outputWorld = &output.world();
    InData in{};
    in.inter = refhost::interactCallbacks();
    in.utils = refhost::utilityCallbacks();
    in.effect_ref = ctx.handle();
    in.time_scale = 1;
    in.basic_suite = refhost::basicSuite();
    // The input checkout that the pre-render would have made.
    RenderRequest whole{};
    whole.rect = Rect{0, 0, input.width(), input.height()};
    CheckoutResult checkout{};
    EXPECT_EQ(refhost::preRenderCallbacks()->checkout_layer(ctx.handle(), 0, 0, &whole, 0, 1, 1, &checkout), kErrNone);

    SmartRenderInput request{};
    request.output_request.rect = Rect{10, 10, 10, 20};  // no width
    SmartRenderExtra extra{&request, refhost::smartRenderCallbacks()};
    OutData out{};
    ParamDef defs[9] = {};
    ParamDef* params[9];
    for (int i = 0; i < 9; ++i) params[i] = &defs[i];
    injector.setModuleRunning(true);
    refhost::setCurrentFaultInjector(&injector);
    const HostError code = e2e::module().mainEntry()(kCmdSmartRender, &in, &out, params, nullptr, &extra);
    refhost::setCurrentFaultInjector(nullptr);
    injector.setModuleRunning(false);
    return code;
}

TEST(FaultFill, AFailedFillOfAnEmptyRequestIsPassedOnAndWritesNothing) {
    struct Case {
        const char* name;
        std::optional<FaultPlan> plan;
        HostError code;
        bool cleared;
    } cases[] = {
        {"no fault", std::nullopt, kErrNone, true},
        {"fill refused", FaultPlan{FaultSite::Fill, 1, kInjected}, kInjected, false},
    };
    for (const Case& c : cases) {
        Image input = testsupport::patternImage(Depth::U16, 20, 30);
        Image output = testsupport::patternImage(Depth::U16, 20, 30);
        const Image before = output;
        refhost::FaultInjector injector(c.plan);
        EXPECT_EQ(smartRenderEmptyRequest(injector, input, output), c.code) << c.name;
        EXPECT_EQ(injector.report().calls[static_cast<size_t>(FaultSite::Fill)], 1) << c.name;
        if (c.cleared) EXPECT_TRUE(untouched(output)) << c.name << ": not cleared to zero";
        else EXPECT_TRUE(output.samePixels(before)) << c.name << ": written after a failed fill";
        expectSuitesBalanced(injector.report(), c.name);
    }
}
}  // namespace
