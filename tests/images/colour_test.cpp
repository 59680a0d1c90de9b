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
