// Colour spaces: the effect filters in the working space, the output is in
// the space asked for; without colour options pixels are the file's values.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "cli/start/run_main.h"
#include "renderer/images/colour_spaces.h"
#include "renderer/base/text.h"
#include "tests/support/pipeline.h"
#include "tests/support/renderer.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;

namespace {

// An 8-bit sRGB-encoded ramp whose every other column is black: filtering
// mixes dark and light, where light and encoded values part most.
void writeRamp(const std::filesystem::path& path) {
    OIIO::ImageSpec spec(64, 24, 3, OIIO::TypeUInt8);
    std::vector<float> v(static_cast<size_t>(spec.width) * spec.height * 3);
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < 3; ++c)
                v[(static_cast<size_t>(y) * spec.width + x) * 3 + c] = x % 2 ? 0.0f : static_cast<float>(x) / 63.0f;
    auto out = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(out->open(path.string(), spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeFloat, v.data()));
    ASSERT_TRUE(out->close());
}

RenderOptions warped(const std::filesystem::path& in, const std::filesystem::path& out) {
    RenderOptions o = clitest::renderOf(in, out);
    o.settings.push_back({"amount1", std::nullopt, "60", "--amount1"});
    o.settings.push_back({"knot1", std::nullopt, "32,12", "--knot1"});
    return o;
}

double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

}  // namespace

TEST(cliColour, FilteringInLinearLightDiffersFromFilteringEncodedValues) {
    clitest::ScratchDir dir;
    writeRamp(dir / "ramp.png");
    RenderOptions encoded = warped(dir / "ramp.png", dir / "encoded.exr");
    encoded.depth = refhost::Depth::F32;
    ASSERT_EQ(runRender(encoded, clitest::quietContext()), 0);
    RenderOptions linear = warped(dir / "ramp.png", dir / "linear.exr");
    linear.depth = refhost::Depth::F32;
    linear.workingSpace = "linear";  // the input's tag, sRGB, in and out
    ASSERT_EQ(runRender(linear, clitest::quietContext()), 0);

    const std::vector<float> a = clitest::valuesOf(dir / "encoded.exr"), b = clitest::valuesOf(dir / "linear.exr");
    ASSERT_EQ(a.size(), b.size());
    double largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(double{a[i]} - b[i]));
    // Mixing a light and a black column in light is brighter once encoded.
    EXPECT_GT(largest, 0.05);
}

TEST(cliColour, ARoundTripThroughTheWorkingSpaceIsLossless) {
    clitest::ScratchDir dir;
    writeRamp(dir / "ramp.png");
    // 8 bits in, 8 bits out: every value comes back exactly.
    RenderOptions png = clitest::renderOf(dir / "ramp.png", dir / "back.png");
    png.workingSpace = "linear";
    ASSERT_EQ(runRender(png, clitest::quietContext()), 0);
    EXPECT_EQ(clitest::valuesOf(dir / "back.png"), clitest::valuesOf(dir / "ramp.png"));

    // Float, with soft alpha: within the precision of the colour library's
    // curves (a fast power function, good to about 1.5e-5 of the value).
    OIIO::ImageSpec spec(40, 20, 4, OIIO::TypeFloat);
    clitest::writeFixture(dir / "plate.exr", spec);
    RenderOptions exr = clitest::renderOf(dir / "plate.exr", dir / "back.exr");
    exr.inColorspace = "sRGB";
    exr.workingSpace = "linear";
    ASSERT_EQ(runRender(exr, clitest::quietContext()), 0);
    const std::vector<float> in = clitest::valuesOf(dir / "plate.exr"), out = clitest::valuesOf(dir / "back.exr");
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 1e-6 + 3e-5 * std::abs(in[i])) << i;
}

TEST(cliColour, TheOutputIsInTheSpaceAskedFor) {
    clitest::ScratchDir dir;
    writeRamp(dir / "ramp.png");
    RenderOptions o = clitest::renderOf(dir / "ramp.png", dir / "linear.exr");
    o.depth = refhost::Depth::F32;
    o.outColorspace = "linear";
    ASSERT_EQ(runRender(o, clitest::quietContext()), 0);
    const std::vector<float> in = clitest::valuesOf(dir / "ramp.png"), out = clitest::valuesOf(dir / "linear.exr");
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], srgbToLinear(in[i]), 1e-4) << i;

    // A PNG says which it holds: gamma 1 read back as linear, where the input said sRGB.
    RenderOptions png = clitest::renderOf(dir / "ramp.png", dir / "linear.png");
    png.outColorspace = "linear";
    ASSERT_EQ(runRender(png, clitest::quietContext()), 0);
    EXPECT_EQ(clitest::headerOf(dir / "ramp.png").get_string_attribute("oiio:ColorSpace"), "sRGB");
    EXPECT_EQ(toLower(clitest::headerOf(dir / "linear.png").get_string_attribute("oiio:ColorSpace")), "linear");
}

TEST(cliColour, AColourSpaceTheConfigLacksIsRefusedWithTheNearNames) {
    clitest::ScratchDir dir;
    writeRamp(dir / "ramp.png");
    struct Case {
        void (*set)(RenderOptions&);
        const char* says;
    };
    const Case cases[] = {
        {[](RenderOptions& o) { o.workingSpace = "lineer"; }, "--working-space: the colour configuration"},
        {[](RenderOptions& o) { o.outColorspace = "srgbb"; }, "no colour space 'srgbb'; near names: rgb, RGB, sRGB"},
        {[](RenderOptions& o) { o.inColorspace = "rec.709"; }, "near names: Rec709"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        RenderOptions o = clitest::renderOf(dir / "ramp.png", dir / "out.png");
        c.set(o);
        const std::string said = refusalOf<UsageError>([&] { runRender(o, clitest::quietContext()); });
        EXPECT_TRUE(mentions(said, c.says));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    }
    RenderOptions o = clitest::renderOf(dir / "ramp.png", dir / "out.png");
    o.colorConfig = (dir / "missing.ocio").string();
    EXPECT_TRUE(mentions(refusalOf<Failure>([&] { runRender(o, clitest::quietContext()); }),
                         "--colorconfig: cannot read the colour configuration"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

TEST(cliColour, NearNamesAreThoseATypoAway) {
    const std::vector<std::string> names = {"linear", "sRGB", "Rec709", "ACEScg", "ACES2065-1", "Raw"};
    EXPECT_EQ(nearNames("SRGB ", names), (std::vector<std::string>{"sRGB"}));
    EXPECT_EQ(nearNames("acescg", names).front(), "ACEScg");
    EXPECT_EQ(nearNames("aces", names), (std::vector<std::string>{"ACEScg", "ACES2065-1"}));
    EXPECT_TRUE(nearNames("kodak", names).empty());
}

namespace {

// A config of a reference space `raw` and the spaces given, in OpenColorIO's YAML.
std::string configWith(const std::string& spaces, const std::string& more = "") {
    return "ocio_profile_version: 2\n\nroles:\n  default: raw\n  scene_linear: raw\n  grading: c\n" + more +
           "\ndisplays:\n  sRGB:\n    - !<View> {name: Raw, colorspace: raw}\n\ncolorspaces:\n"
           "  - !<ColorSpace>\n    name: raw\n\n  - !<ColorSpace>\n    name: data\n    isdata: true\n\n" +
           spaces;
}

std::string space(const std::string& name, const std::string& definition) {
    return "  - !<ColorSpace>\n    name: " + name + "\n    " + definition + "\n\n";
}

const char* const kMatrix =
    "to_scene_reference: !<MatrixTransform> {matrix: [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1]}";

}  // namespace

// A config whose spaces are defined through each other sends the colour
// library round the loop until the stack overflows: such a config is found
// out before it converts anything, naming the loop. The library follows a
// reference in either direction, and also one to a data space that a
// conversion would bypass, so those loop too; chains that end do not.
TEST(cliColour, AConfigWhoseSpacesReferToEachOtherInALoopIsRefused) {
    clitest::ScratchDir dir;
    writeRamp(dir / "ramp.png");
    struct Case {
        std::string config;
        const char* loop;  // empty: none
    };
    const std::vector<Case> cases = {
        {configWith(space("a", "to_scene_reference: !<ColorSpaceTransform> {src: b, dst: raw}") +
                    space("b", "to_scene_reference: !<ColorSpaceTransform> {src: a, dst: raw}")),
         "'a' -> 'b' -> 'a'"},
        {configWith(space("a", "to_scene_reference: !<ColorSpaceTransform> {src: a, dst: raw}")), "'a' -> 'a'"},
        // Through a group, a role and the inverse of the only transform given.
        {configWith(space("a",
                          "to_scene_reference: !<GroupTransform> {children: [!<ColorSpaceTransform> {src: "
                          "raw, dst: raw}, !<ColorSpaceTransform> {src: b, dst: raw}]}") +
                    space("b", "to_scene_reference: !<ColorSpaceTransform> {src: grading, dst: raw}") +
                    space("c", "from_scene_reference: !<ColorSpaceTransform> {src: a, dst: raw, direction: inverse}")),
         "'a' -> 'b' -> 'c' -> 'a'"},
        {configWith(space("a", "from_scene_reference: !<ColorSpaceTransform> {src: raw, dst: b}") +
                    space("b", "from_scene_reference: !<ColorSpaceTransform> {src: raw, dst: a}")),
         "'a' -> 'b' -> 'a'"},
        {configWith(space("a", "to_scene_reference: !<ColorSpaceTransform> {src: b, dst: raw}") +
                    space("b", "to_scene_reference: !<ColorSpaceTransform> {src: c, dst: raw}") + space("c", kMatrix)),
         ""},
        {configWith(space("a", "to_scene_reference: !<ColorSpaceTransform> {src: data, dst: a}")), "'a' -> 'a'"},
        {configWith(space("a", "to_scene_reference: !<ColorSpaceTransform> {src: b, dst: raw}") +
                    space("b",
                          "to_scene_reference: !<ColorSpaceTransform> {src: raw, dst: raw}\n    "
                          "from_scene_reference: !<ColorSpaceTransform> {src: raw, dst: a}")),
         "'a' -> 'b' -> 'a'"},
        {configWith(space("a", "to_scene_reference: !<ColorSpaceTransform> {src: data, dst: raw}") +
                    space("b", "to_scene_reference: !<ColorSpaceTransform> {src: grading, dst: raw}") +
                    space("c", kMatrix)),
         ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.config);
        const std::filesystem::path config = dir / fmt::format("config{}.ocio", i);
        clitest::writeFile(config, c.config);
        RenderOptions o = clitest::renderOf(dir / "ramp.png", dir / "out.exr");
        o.colorConfig = config.string();
        o.inColorspace = "raw";
        o.workingSpace = "a";
        if (!*c.loop) {
            EXPECT_EQ(runRender(o, clitest::quietContext()), 0);
            std::filesystem::remove(dir / "out.exr");
            continue;
        }
        try {
            runRender(o, clitest::quietContext());
            ADD_FAILURE() << "not refused";
        } catch (const Failure& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(fmt::format("'{}'", config.string())), std::string::npos) << message;
            EXPECT_NE(message.find(std::string("in a loop, which the colour library would follow without end: ") +
                                   c.loop),
                      std::string::npos)
                << message;
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "out.exr"));
    }
}

// $OCIO is the default config of a conversion, and only of one: a stale
// value stops no render that converts nothing, and is named when a
// conversion needs it.
TEST(cliColour, AStaleOcioVariableMattersOnlyToAConversion) {
    clitest::ScratchDir dir;
    writeRamp(dir / "ramp.png");
    const char* before = std::getenv("OCIO");
    const std::string saved = before ? before : "";
    const std::string stale = (dir / "gone" / "config.ocio").string();
    ::setenv("OCIO", stale.c_str(), 1);
    RenderOptions plain = clitest::renderOf(dir / "ramp.png", dir / "plain.png");
    EXPECT_EQ(runRender(plain, clitest::quietContext()), 0);
    EXPECT_EQ(clitest::valuesOf(dir / "plain.png"), clitest::valuesOf(dir / "ramp.png"));

    RenderOptions converted = clitest::renderOf(dir / "ramp.png", dir / "converted.png");
    converted.workingSpace = "linear";
    try {
        runRender(converted, clitest::quietContext());
        ADD_FAILURE() << "not refused";
    } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("$OCIO: cannot read the colour configuration '" + stale +
                                             "': no such file"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "converted.png"));
    // A config given by name wins over $OCIO.
    converted.colorConfig = (dir / "named.ocio").string();
    clitest::writeFile(converted.colorConfig, configWith(space("linear", kMatrix)));
    converted.inColorspace = "raw";
    EXPECT_EQ(runRender(converted, clitest::quietContext()), 0);
    if (before)
        ::setenv("OCIO", saved.c_str(), 1);
    else
        ::unsetenv("OCIO");
}
