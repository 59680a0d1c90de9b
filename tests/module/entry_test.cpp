// The command entry: the command table, the About text, Global Setup, and the
// translation of failures into host codes with every suite given back.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "entry/exports.h"
#include "entry/suite_handler.h"
#include "tests/fakehost/fake_host.h"
#include "tests/module/render_setup.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

namespace {

using fakehost::FakeHost;

#if defined(_WIN32)
// Name printed inside the About text, picked at compile time so that the expected bytes match the
// platform the tests are built for.
constexpr const char* kPlatform = "Win x64";
#else
constexpr const char* kPlatform = "Linux x64";
#endif

// Expected About text: a bare carriage return separates the lines, two stand before the
// description, and the host text follows the final full stop with no separator. The handler has to
// match this byte for byte, so a change of wording must be made in both places.
std::string aboutText(const std::string& hostText) {
    return std::string("Norvale 1.8.9") + "\r" + "QV Vantorelle, v1.10  (" + kPlatform + ")" + "\r" +
           "Copyright 2026 Norvale. All rights reserved." + "\r\r" + "Distorts layer with dual point forces." +
           hostText;
}

TEST(CommandTable, CommandsWithoutWorkSucceedAndTouchNothing) {
    // The run up to 25 leaves out 0, 1, 4, 11, 23 and 24, about which this test says nothing. The
    // last four values check that unknown, negative and extreme commands get the same silent
    // success.
    const int32_t commands[] = {2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 25, 1000, -1,
                                INT32_MIN, INT32_MAX};
    for (int32_t command : commands) {
        FakeHost host;
        // A nonzero fill makes a stray write of zeros show up in the byte comparison as well.
        std::memset(&host.out, 0x5a, sizeof host.out);
        OutData before = host.out;
        EXPECT_EQ(host.call(command), 0) << command;
        EXPECT_EQ(std::memcmp(&before, &host.out, sizeof before), 0) << command;
        EXPECT_TRUE(host.calls.empty()) << command;
    }
}

TEST(About, ComposesTheTextByteForByte) {
    FakeHost host;
    ASSERT_EQ(host.call(kCmdAbout), 0);
    const std::string expected = aboutText("");
    // The text must fit with its terminator, otherwise this test would be measuring the cut, and
    // the unsigned lengths 255 − size in the next test would wrap round.
    ASSERT_LT(expected.size(), 255u);
    EXPECT_EQ(std::string(host.out.return_msg), expected);
    // Both prints were bounded by the 256-byte field.
    ASSERT_EQ(host.printSizes.size(), 2u);
    EXPECT_EQ(host.printSizes[0], 256u);
    EXPECT_EQ(host.printSizes[1], 256u);
}

TEST(About, AppendsTheHostTextAndCutsAt255Characters) {
    struct Row {
        std::string hostText;
    };
    const std::string base = aboutText("");
    const Row rows[] = {
        {" (demo build)"},
        {std::string(255 - base.size(), 'x')},      // exactly 255 in all
        {std::string(256 - base.size(), 'y')},      // one too many
        {std::string(255, 'z')},                    // far too many
    };
    for (const Row& r : rows) {
        FakeHost host;
        // return_msg is input as well as output: the host's text waits there before the call, so
        // the handler has to take it in before overwriting the field.
        std::snprintf(host.out.return_msg, sizeof host.out.return_msg, "%s", r.hostText.c_str());
        ASSERT_EQ(host.call(kCmdAbout), 0);
        const std::string full = base + r.hostText;
        // substr leaves a shorter text whole. In the 'y' row the full text has 256 characters and
        // loses its last one, because the 256-byte field also holds the terminator.
        const std::string expected = full.substr(0, 255);
        EXPECT_EQ(std::string(host.out.return_msg), expected) << r.hostText.size();
        EXPECT_EQ(host.out.return_msg[expected.size()], '\0');
    }
}

TEST(About, AHostTextWithoutTerminatorIsReadNoFurtherThanItsField) {
    FakeHost host;
    // Fills all 256 bytes, so no terminator exists anywhere in the field and a plain string read
    // would run on into whatever follows it.
    std::memset(host.out.return_msg, 'w', sizeof host.out.return_msg);
    ASSERT_EQ(host.call(kCmdAbout), 0);
    const std::string expected = (aboutText("") + std::string(255, 'w')).substr(0, 255);
    // The explicit length keeps this comparison inside the field even if the handler failed to
    // write a terminator; the next check looks at that byte by itself.
    EXPECT_EQ(std::string(host.out.return_msg, 255), expected);
    EXPECT_EQ(host.out.return_msg[255], '\0');
}

TEST(GlobalSetup, AddsTheEffectsFlagsAndKeepsTheHosts) {
    struct Row {
        uint32_t version;
        int32_t flags, flags2;
    };
    // The version is replaced whatever it held, but flags are merged with OR: 0x1 becomes
    // 0x2000041, and −1 stays −1 because every bit is already set.
    const Row rows[] = {{0, 0, 0}, {0xffffffffu, 0x1, 0x2}, {12345, static_cast<int32_t>(0x80000001u), 0x10},
                        {7, -1, -1}};
    for (const Row& r : rows) {
        FakeHost host;
        host.out.my_version = r.version;
        host.out.out_flags = r.flags;
        host.out.out_flags2 = r.flags2;
        // 77 and "kept" are markers in fields this command must leave alone.
        host.out.num_params = 77;
        std::strcpy(host.out.return_msg, "kept");
        ASSERT_EQ(host.call(kCmdGlobalSetup), 0);
        EXPECT_EQ(host.out.my_version, 0xd0600u);
        EXPECT_EQ(host.out.out_flags, r.flags | 0x2000040);
        EXPECT_EQ(host.out.out_flags2, r.flags2 | 0x8001400);
        EXPECT_EQ(host.out.num_params, 77);
        EXPECT_STREQ(host.out.return_msg, "kept");
        EXPECT_TRUE(host.calls.empty());
    }
}

TEST(ExceptionTranslation, EveryFailureBecomesACodeAndEverySuiteIsReleasedOnce) {
    struct Row {
        const char* name;
        int32_t command;
        const char* throwAt;  // the callback that throws
        int kind;             // 0 allocation failure, 1 a thrown code 7, 2 anything else
        HostError expected;
        // Acquired minus released at the moment of the throw. It pins the order of work: parameter
        // checkouts run with no suite held, the iterate suite is requested with the sampling suite
        // already held, and iteration runs with both.
        int suitesHeldWhenThrown;
    };
    const Row rows[] = {
        {"bad_alloc in iterate", kCmdRender, "iterate 8", 0, 4, 2},
        {"code in iterate", kCmdRender, "iterate 8", 1, 7, 2},
        {"other in iterate", kCmdRender, "iterate 8", 2, 516, 2},
        {"bad_alloc in a checkout", kCmdRender, "checkout 5", 0, 4, 0},
        {"other in sqrt", kCmdSmartRender, "sqrt", 2, 516, 0},
        {"code in smart iterate", kCmdSmartRender, "iterate 8", 1, 7, 2},
        {"bad_alloc in the pixel format query", kCmdSmartRender, "get_pixel_format", 0, 4, 1},
        {"other in the iterate acquisition", kCmdRender, "acquire PF Iterate8 Suite 1", 2, 516, 1},
        {"code in pre-render", kCmdSmartPreRender, "checkout_layer 0", 1, 7, 0},
        {"bad_alloc in params setup", kCmdParamsSetup, "add_param", 0, 4, 0},
        {"other in about", kCmdAbout, "sprintf", 2, 516, 0},
    };
    for (const Row& r : rows) {
        RenderSetup setup;
        FakeHost& host = setup.host;
        // Stays −1 if the named callback is never reached, which matches no row, so a misspelt
        // throwAt cannot pass unnoticed.
        int heldWhenThrown = -1;
        // The hook runs inside the host callback, so the exception passes through the effect's own
        // frames on its way to the command entry, and the suites must be given back as it unwinds.
        host.beforeCall = [&](const std::string& call) {
            if (call != r.throwAt) return;
            heldWhenThrown = host.acquiredTotal() - host.releasedTotal();
            if (r.kind == 0) throw std::bad_alloc();
            // A thrown code comes out as itself, 7, whereas bad_alloc maps to 4 and any other
            // exception to 516.
            if (r.kind == 1) throw HostError{7};
            throw std::runtime_error("unexpected");
        };
        const HostError result = setup.run(r.command);
        EXPECT_EQ(result, r.expected) << r.name;
        EXPECT_EQ(heldWhenThrown, r.suitesHeldWhenThrown) << r.name;
        EXPECT_TRUE(host.eachSuiteReleasedOnce()) << r.name;
    }
}

TEST(ExceptionTranslation, NoBasicSuiteFailsARenderCommandBeforeAnyHostCall) {
    for (int32_t command : {kCmdRender, kCmdSmartPreRender, kCmdSmartRender}) {
        RenderSetup setup;
        setup.host.in.basic_suite = nullptr;
        EXPECT_EQ(setup.run(command), 516) << command;
        EXPECT_TRUE(setup.host.calls.empty()) << command;
    }
}

TEST(RenderCommands, MissingRecordsAreRefusedWithoutAHostCall) {
    struct Row {
        const char* name;
        int32_t command;
        // noExtra passes no extra record at all; noExtraInput passes one whose input pointer is
        // null. Both must be refused.
        bool noParams, noOutput, noExtra, noExtraInput;
    };
    const Row rows[] = {
        {"render_without_params", kCmdRender, true, false, false, false},
        {"render_without_output", kCmdRender, false, true, false, false},
        {"pre_render_without_extra", kCmdSmartPreRender, false, false, true, false},
        {"pre_render_without_input", kCmdSmartPreRender, false, false, false, true},
        {"smart_render_without_extra", kCmdSmartRender, false, false, true, false},
        {"smart_render_without_input", kCmdSmartRender, false, false, false, true},
    };
    for (const Row& r : rows) {
        RenderSetup setup;
        FakeHost& host = setup.host;
        host.preRenderExtra.input = r.noExtraInput ? nullptr : &host.preRenderInput;
        host.smartRenderExtra.input = r.noExtraInput ? nullptr : &host.smartRenderInput;
        void* extra = r.command == kCmdSmartPreRender ? static_cast<void*>(&host.preRenderExtra)
                                                      : static_cast<void*>(&host.smartRenderExtra);
        // Calls the host entry directly instead of setup.run so that single arguments can be
        // nulled. Only kCmdRender receives an output world here, so noOutput matters for that
        // command alone.
        const HostError result = host.call(r.command, r.noParams ? nullptr : setup.params,
                                           r.noOutput || r.command != kCmdRender ? nullptr : &setup.output.world,
                                           r.noExtra ? nullptr : extra);
        EXPECT_EQ(result, 516) << r.name;
        EXPECT_TRUE(host.calls.empty()) << r.name;
    }
}

TEST(ExceptionTranslation, ARefusedSuiteFailsWith516AndReleasesTheEarlierOnes) {
    struct Row {
        std::string refused;
        // A null suite returned with a success code must count as a refusal, or rendering would go
        // on to call through a null pointer.
        bool handsBackNothing;  // success code but no suite
        int releasedSampling;
    };
    // The sampling suite is acquired first. Refusing the iterate suite therefore leaves one
    // sampling suite to release, and refusing the sampling suite leaves none.
    const Row rows[] = {
        {"PF Iterate8 Suite 1", false, 1},
        {"PF Iterate8 Suite 1", true, 1},
        {"PF Sampling8 Suite 1", false, 0},
        {"PF Sampling8 Suite 1", true, 0},
    };
    for (const Row& r : rows) {
        RenderSetup setup;
        FakeHost& host = setup.host;
        (r.handsBackNothing ? host.emptySuites : host.refusedSuites).insert(r.refused);
        EXPECT_EQ(setup.run(kCmdRender), 516) << r.refused;
        EXPECT_TRUE(host.iterates.empty());
        EXPECT_EQ(host.released["PF Sampling8 Suite 1"], r.releasedSampling) << r.refused;
        EXPECT_EQ(host.released[r.refused], 0) << "a suite never handed out is not released";
        EXPECT_TRUE(host.eachSuiteReleasedOnce());
    }
}

// --- the suite cache itself ---

TEST(SuiteHandler, AcquiresEachPairOnceAndReleasesItOnceAtTheEnd) {
    FakeHost host;
    {
        // The inner scope ends the handler's life before the release checks, since its destructor
        // is what gives the suites back.
        vant::SuiteHandler suites(&host.basic);
        const void* first = suites.acquireSuite(kSampling16SuiteName, 1);
        const void* again = suites.acquireSuite(kSampling16SuiteName, 1);
        const void* other = suites.acquireSuite(kIterate16SuiteName, 1);
        EXPECT_EQ(first, &host.sampling16);
        EXPECT_EQ(again, first);
        EXPECT_EQ(other, &host.iterate16);
        EXPECT_EQ(host.acquired["PF Sampling16 Suite 1"], 1);
        EXPECT_EQ(host.releasedTotal(), 0);
    }
    EXPECT_EQ(host.released["PF Sampling16 Suite 1"], 1);
    EXPECT_EQ(host.released["PF iterate16 Suite 1"], 1);
    // Three requests for two distinct name and version pairs lead to two releases, because the
    // repeated request was answered from the cache.
    EXPECT_EQ(host.releasedTotal(), 2);
}

TEST(SuiteHandler, ServesAllSixSuitesOfTheEffect) {
    FakeHost host;
    {
        vant::SuiteHandler suites(&host.basic);
        for (const char* name : {kSampling8SuiteName, kSampling16SuiteName, kSamplingFloatSuiteName,
                                 kIterate8SuiteName, kIterate16SuiteName, kIterateFloatSuiteName}) {
            EXPECT_NE(suites.acquireSuite(name, 1), nullptr) << name;
        }
    }
    // Counted after the scope has closed, so acquisitions and releases are both complete.
    EXPECT_EQ(host.acquiredTotal(), 6);
    EXPECT_TRUE(host.eachSuiteReleasedOnce());
}

TEST(SuiteHandler, ThrowsTheCode516) {
    FakeHost host;
    // A null basic suite is rejected in the constructor, before any suite is requested.
    EXPECT_EQ(refusalOf<HostError>([&] { vant::SuiteHandler none(nullptr); }), "516");
    host.refusedSuites.insert("PF Sampling8 Suite 1");
    vant::SuiteHandler suites(&host.basic);
    EXPECT_EQ(refusalOf<HostError>([&] { suites.acquireSuite(kSampling8SuiteName, 1); }), "516");
    // A refusal leaves the slot empty: the next request asks the host again.
    host.refusedSuites.clear();
    EXPECT_EQ(suites.acquireSuite(kSampling8SuiteName, 1), &host.sampling8);
}

}  // namespace
