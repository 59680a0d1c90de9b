// The module loader: what it reads from a module, and each kind of file it
// refuses, with a message that names the file and the fault.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "refhost/refhost.h"
#include "tests/refhost/support.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace refhost;

namespace {

// The expected values mirror what the fake module registers and declares, so a change to that
// module has to be matched here.
TEST(ModuleLoad, ReadsRegistrationAboutGlobalSetupAndParameters) {
    const auto m = Module::load(testsupport::besideProgram(FAKE_GOOD));
    const ModuleInfo& info = m->info();
    EXPECT_EQ(info.name, "Fake");
    EXPECT_EQ(info.matchName, "Fake Match");
    EXPECT_EQ(info.category, "Test");
    EXPECT_EQ(info.entryPointName, "MainEntry");
    EXPECT_EQ(info.kind, kKindEffect);
    EXPECT_EQ(info.apiVersion, 13);
    EXPECT_EQ(info.apiSubversion, 28);
    EXPECT_EQ(info.aboutText, "Fake\rmodule");
    EXPECT_EQ(info.version, packVersion(2, 3, 0, kStageRelease, 1));
    EXPECT_EQ(info.outFlags, kOutFlagDeepColorAware);
    EXPECT_EQ(info.outFlags2, kOutFlag2SupportsSmartRender);
    // The count includes the input layer as parameter 0, while the list holds only the declared
    // controls: 3 against 2.
    EXPECT_EQ(info.numParams, 3);
    // ASSERT, because the lines below index the list and would read past its end if it were
    // shorter.
    ASSERT_EQ(info.params.size(), 2u);
    // Position and index differ by one: entry 0 describes parameter 1.
    const ParamInfo& gain = info.params[0];
    EXPECT_EQ(gain.index, 1);
    EXPECT_EQ(gain.name, "Gain");
    EXPECT_EQ(gain.kind, kParamFixedSlider);
    EXPECT_DOUBLE_EQ(gain.defaultValue, 1.5);
    EXPECT_DOUBLE_EQ(gain.validMin, -10);
    EXPECT_DOUBLE_EQ(gain.sliderMax, 2);
    EXPECT_EQ(gain.precision, 2);
    const ParamInfo& mode = info.params[1];
    EXPECT_EQ(mode.kind, kParamPopup);
    EXPECT_EQ(mode.choices, (std::vector<std::string>{"Near", "Far"}));
    // Popup values count from 1, so 2 selects "Far", the second choice.
    EXPECT_DOUBLE_EQ(mode.defaultValue, 2);
    EXPECT_NE(m->mainEntry(), nullptr);
}

// One kind of faulty file. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct RefusalCase {
    const char* name;
    std::string file;       // beside the test program
    const char* message;    // part of the error text
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.file; }

class ModuleRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Only the file name and a fragment of the message are matched, so the rest of the wording can
// change freely, but the fragments listed in the cases cannot.
TEST_P(ModuleRefusal, NamesTheFileAndWhatIsWrong) {
    const RefusalCase& c = GetParam();
    const auto path = testsupport::besideProgram(c.file);
    // This is the one file the test makes itself. The temporary stream closes at the end of its
    // statement, so the text is on disk before the load opens it.
    if (c.file == "not-a-module.bin") {
        std::ofstream(path, std::ios::binary) << "this is plain text, not a module\n";
    }
    // The load must throw HostFailure; its text is kept so both checks below look at the same
    // message.
    const std::string said = refusalOf<HostFailure>([&] { Module::load(path); });
    EXPECT_TRUE(mentions(said, c.file));
    EXPECT_TRUE(mentions(said, c.message));
}

// The cases follow a load from its first step to its last: finding the file, opening it as a
// module, checking what it registers, resolving its entry points and running Params Setup. A new
// reason for refusal needs its own module and a line here.
INSTANTIATE_TEST_SUITE_P(
    Files, ModuleRefusal,
    ::testing::Values(RefusalCase{"missing_file", "no-such-module.so", "does not exist"},
                      RefusalCase{"plain_text", "not-a-module.bin", "is not a loadable module"},
                      RefusalCase{"another_kind", FAKE_KIND, "not an effect"},
                      RefusalCase{"older_interface", FAKE_OLD_API, "interface version 13.27"},
                      RefusalCase{"unexported_entry_point", FAKE_BAD_ENTRY, "'Elsewhere', which it does not export"},
                      RefusalCase{"no_main_entry", FAKE_NO_MAIN, "does not export MainEntry"},
                      RefusalCase{"registers_nothing", FAKE_NO_REGISTER, "registered nothing"},
                      RefusalCase{"params_setup_fails", FAKE_PARAMS_FAIL, "Params Setup failed with code 7"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace

namespace {

TEST(HostRender, RefusesADepthTheModuleDoesNotDeclare) {
    const auto m = Module::load(testsupport::besideProgram(FAKE_GOOD));  // 8 and 16 bits only
    // The layer is 8-bit, a depth the module handles, so the refusal can only come from the render
    // depth asked for below.
    const Image layer(Depth::U8, 16, 8);
    const ParamStore store(m->info(), 16, 8);
    Host host(*m, 2);
    RenderSettings s;
    s.depth = Depth::F32;
    // The refusal is an exception, not a code in the render result, so the call goes through a
    // lambda that catches it.
    const std::string said = refusalOf<HostFailure>([&] { host.render(layer, store, 0, s); });
    EXPECT_TRUE(mentions(said, "does not handle float pixels"));
}

TEST(HostRender, AnEmptyResultFromTheModuleGivesAnEmptyFrame) {
    // The fake module answers Smart Pre-Render without setting a result.
    const auto m = Module::load(testsupport::besideProgram(FAKE_GOOD));
    const Image layer(Depth::U16, 16, 8);
    const ParamStore store(m->info(), 16, 8);
    Host host(*m, 2);
    RenderSettings s;
    s.depth = Depth::U16;
    const RenderResult r = host.render(layer, store, 0, s);
    // An empty result counts as success: callers have to look at the output or its rectangle, not
    // the code, to learn that there are no pixels.
    EXPECT_EQ(r.code, kErrNone);
    EXPECT_TRUE(r.output.empty());
    EXPECT_TRUE(rectIsEmpty(r.outputRect));
}

}  // namespace

namespace {

// What a module sees of one frame, read back from the recording module's
// output pixels.
struct Seen {
    // Twenty floats, four to a pixel: layer size and downsampling; aspect and time; the corners of
    // output and layer checkout; the requested rectangle; parameter values and input size. The
    // order has to agree with what the recording module writes.
    PixelFloat p[5];
};

// Reads the first five pixels of row 0 as floats, so the frame must be rendered at F32 and be at
// least 5 pixels wide. The narrowest case here is 25 wide.
Seen seenBy(const RenderResult& r) {
    Seen s{};
    for (int i = 0; i < 5; ++i) s.p[i] = r.output.row<PixelFloat>(0)[i];
    return s;
}

struct SequenceCase {
    const char* name;
    int downsample;
    RationalScale aspect;
    // Without a region the whole layer is rendered.
    std::optional<Rect> region;  // full resolution
    Rect request;                // what the module is asked for, at render resolution
    // Size of the layer checkout after clipping to the layer, which can be smaller than the
    // request.
    int inputWidth, inputHeight;
};

class HostSequencing : public ::testing::TestWithParam<SequenceCase> {};

// Renders one frame with the recording module and compares what it wrote into its pixels with the
// case. Frame 6 lies between the two keys, so the gain read back also shows that the module was
// given the right time.
TEST_P(HostSequencing, HandsTheModuleTheFrameAsTheConventionsSay) {
    const SequenceCase& c = GetParam();
    const auto m = Module::load(testsupport::besideProgram(FAKE_RECORDER));
    // Both sides are odd, so downsampling by 2 or 3 leaves a remainder and the rounding shows.
    const Image layer(Depth::F32, 101, 61);
    ParamStore store(m->info(), 101, 61);
    store.addKey(1, 0, 1.0);
    store.addKey(1, 8, 5.0);
    Host host(*m, 3);
    RenderSettings s;
    s.depth = Depth::F32;
    // Both axes share one factor, so a mix-up of the horizontal and vertical downsampling would
    // pass unnoticed here.
    s.downsampleX = s.downsampleY = c.downsample;
    s.pixelAspect = c.aspect;
    s.region = c.region;
    const RenderResult r = host.render(layer, store, 6, s);
    // Stops here on failure, since seenBy would otherwise read pixels of a frame that may be
    // empty.
    ASSERT_EQ(r.code, kErrNone);
    const Seen seen = seenBy(r);
    // InData: the full-resolution layer, 1/N, the layer's aspect, the frame as time.
    EXPECT_EQ(seen.p[0].alpha, 101);
    EXPECT_EQ(seen.p[0].red, 61);
    EXPECT_EQ(seen.p[0].green, c.downsample);
    EXPECT_EQ(seen.p[0].blue, c.downsample);
    EXPECT_EQ(seen.p[1].alpha, c.aspect.num);
    EXPECT_EQ(seen.p[1].red, static_cast<float>(c.aspect.den));
    EXPECT_EQ(seen.p[1].green, 6);
    EXPECT_EQ(seen.p[1].blue, 1);
    // The output world's origin is the result's corner; the layer checkout
    // is clipped to the layer and placed at its own corner.
    EXPECT_EQ(seen.p[2].alpha, c.request.left);
    EXPECT_EQ(seen.p[2].red, c.request.top);
    // The two corners differ only when the region starts outside the layer: for a left edge of -8
    // the output begins at -8 but the checkout at 0.
    EXPECT_EQ(seen.p[2].green, std::max(0, c.request.left));
    EXPECT_EQ(seen.p[2].blue, std::max(0, c.request.top));
    EXPECT_EQ(seen.p[3].alpha, c.request.left);
    EXPECT_EQ(seen.p[3].red, c.request.top);
    EXPECT_EQ(seen.p[3].green, c.request.right);
    EXPECT_EQ(seen.p[3].blue, c.request.bottom);
    EXPECT_FLOAT_EQ(seen.p[4].alpha, 4.0f);  // 1 + (5 - 1) · 6 / 8
    EXPECT_EQ(seen.p[4].red, 2);             // the popup's default
    EXPECT_EQ(seen.p[4].green, c.inputWidth);
    EXPECT_EQ(seen.p[4].blue, c.inputHeight);
    EXPECT_EQ(r.outputRect.left, c.request.left);
    EXPECT_EQ(r.outputRect.bottom, c.request.bottom);
    EXPECT_EQ(r.output.width(), c.request.right - c.request.left);
    // Exactly one layer checkout is expected, under the ID 5 that the recording module uses.
    EXPECT_EQ(r.checkoutIds, (std::vector<int32_t>{5}));
}

// In "half_region" 11 / 2 = 5.5 goes down to 5 and 41 / 2 = 20.5 up to 21, giving 25 x 11. At 1/3,
// 33.67 x 20.33 becomes 34 x 21. The region beyond the layer is 28 x 34, of which only 20 x 30
// overlaps the layer.
INSTANTIATE_TEST_SUITE_P(
    Frames, HostSequencing,
    ::testing::Values(SequenceCase{"whole_layer", 1, {1, 1}, std::nullopt, {0, 0, 101, 61}, 101, 61},
                      SequenceCase{"region", 1, {1, 1}, Rect{10, 20, 60, 41}, {10, 20, 60, 41}, 50, 21},
                      // 101 x 61 at 1/2 is 51 x 31; the region's edges scale outward
                      SequenceCase{"half", 2, {1, 1}, std::nullopt, {0, 0, 51, 31}, 51, 31},
                      SequenceCase{"half_region", 2, {1, 1}, Rect{11, 20, 60, 41}, {5, 10, 30, 21}, 25, 11},
                      SequenceCase{"third_anamorphic", 3, {2, 1}, std::nullopt, {0, 0, 34, 21}, 34, 21},
                      SequenceCase{"region_beyond_the_layer", 1, {10, 11}, Rect{-8, -4, 20, 30}, {-8, -4, 20, 30}, 20,
                                   30}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
