// The module loader: what it reads from a module, and each kind of file it
// refuses, with a message that names the file and the fault.
#include <gtest/gtest.h>

#include <fstream>

#include "refhost/refhost.h"
#include "tests/refhost/support.h"

using namespace refhost;

namespace {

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
    EXPECT_EQ(info.numParams, 3);
    ASSERT_EQ(info.params.size(), 2u);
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
    EXPECT_DOUBLE_EQ(mode.defaultValue, 2);
    EXPECT_NE(m->mainEntry(), nullptr);
}

struct RefusalCase {
    const char* name;
    std::string file;       // beside the test program
    const char* message;    // part of the error text
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.file; }

class ModuleRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ModuleRefusal, NamesTheFileAndWhatIsWrong) {
    const RefusalCase& c = GetParam();
    const auto path = testsupport::besideProgram(c.file);
    if (c.file == "not-a-module.bin") {
        std::ofstream(path, std::ios::binary) << "this is plain text, not a module\n";
    }
    try {
        Module::load(path);
        FAIL() << "loaded " << c.file;
    } catch (const HostFailure& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(c.file), std::string::npos) << what;
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
}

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
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(HostRender, RefusesADepthTheModuleDoesNotDeclare) {
    const auto m = Module::load(testsupport::besideProgram(FAKE_GOOD));  // 8 and 16 bits only
    const Image layer(Depth::U8, 16, 8);
    const ParamStore store(m->info(), 16, 8);
    Host host(*m, 2);
    RenderSettings s;
    s.depth = Depth::F32;
    try {
        host.render(layer, store, 0, s);
        FAIL() << "rendered float";
    } catch (const HostFailure& e) {
        EXPECT_NE(std::string(e.what()).find("does not handle float pixels"), std::string::npos) << e.what();
    }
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
    EXPECT_EQ(r.code, kErrNone);
    EXPECT_TRUE(r.output.empty());
    EXPECT_TRUE(rectIsEmpty(r.outputRect));
}

}  // namespace
