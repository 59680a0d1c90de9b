// Files written by other tools, rendered at zero amounts and read back by
// the image library: what each format keeps beside the pixels.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/start/run_main.h"
#include "pipeline_support.h"
#include "renderer/base/errors.h"
#include "renderer/images/reader.h"
#include "support.h"

using namespace vantorelle;
namespace fs = std::filesystem;

namespace {

// Runs a tool's command line; false (and the test skips) when the tool is not installed.
bool haveTool(const char* tool) { return tool[0] != '\0' && fs::exists(tool); }

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Renders `in` to `out` at zero amounts, as `vantorelle render in -o out` does.
void renderAtZero(const fs::path& in, const fs::path& out, std::vector<ControlSetting> settings = {}) {
    RenderOptions o = clitest::renderOf(in, out);
    o.settings = std::move(settings);
    ASSERT_EQ(runRender(o, clitest::quietContext()), 0) << in;
}

// A PNG file of the tools' own making with one byte of a chunk flipped.
std::string damaged(const std::string& bytes, size_t at) {
    std::string d = bytes;
    d[at] = static_cast<char>(d[at] ^ 0xff);
    return d;
}

}  // namespace

// A damaged PNG is refused in the renderer's words alone: the PNG library
// prints no line of its own before them.
TEST(imagesRoundTrip, ADamagedPngIsRefusedWithoutThePngLibrarysOwnLine) {
    if (!haveTool(VANT_TOOL_CONVERT)) GTEST_SKIP() << "ImageMagick is not installed";
    clitest::ScratchDir dir;
    run(fmt::format("{} -size 40x30 gradient:red-blue '{}'", VANT_TOOL_CONVERT, (dir / "good.png").string()));
    const std::string good = clitest::readFile(dir / "good.png");
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"crc.png", damaged(good, 20), "its IHDR chunk is damaged (CRC error)"},
        {"truncated.png", good.substr(0, good.size() - 30), "the file is truncated"},
        {"no-end.png", good.substr(0, good.size() - 12), "the file is truncated (it ends before its IEND chunk)"},
    };
    for (const Case& c : cases) {
        clitest::writeFile(dir / c.name, c.bytes);
        testing::internal::CaptureStderr();
        std::string message;
        try {
            (void)readImage(dir / c.name, int64_t{1} << 30);
        } catch (const Failure& e) {
            message = e.what();
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(c.name), std::string::npos) << message;
        EXPECT_EQ(printed, "") << c.name;
    }
    EXPECT_NO_THROW((void)readImage(dir / "good.png", int64_t{1} << 30));
}

// A straight source's colour where alpha is 0 shows nothing; in a
// premultiplied EXR it is 0, as the image library's own conversion stores
// it. An EXR source's colour there is light without coverage, and is kept.
TEST(imagesRoundTrip, StraightColourUnderNoCoverageIsZeroInAPremultipliedExr) {
    if (!haveTool(VANT_TOOL_CONVERT) || !haveTool(VANT_TOOL_OIIOTOOL))
        GTEST_SKIP() << "ImageMagick or oiiotool missing";
    clitest::ScratchDir dir;
    // Transparent green and half-covered red, as a paletted PNG with tRNS and as an RGBA TIFF.
    const std::string pixels = "-size 2x1 xc:'rgba(0,255,0,0)' -size 2x1 xc:'rgba(255,0,0,0.5)' +append";
    run(fmt::format("{} {} -type PaletteAlpha '{}'", VANT_TOOL_CONVERT, pixels, (dir / "palette.png").string()));
    run(fmt::format("{} {} -define tiff:alpha=unassociated '{}'", VANT_TOOL_CONVERT, pixels,
                    (dir / "straight.tif").string()));
    for (const char* source : {"palette.png", "straight.tif"}) {
        SCOPED_TRACE(source);
        renderAtZero(dir / source, dir / "out.exr");
        run(fmt::format("{} '{}' -o '{}'", VANT_TOOL_OIIOTOOL, (dir / source).string(), (dir / "theirs.exr").string()));
        const std::vector<float> ours = clitest::valuesOf(dir / "out.exr");
        const std::vector<float> theirs = clitest::valuesOf(dir / "theirs.exr");
        ASSERT_EQ(ours.size(), 16u);
        ASSERT_EQ(theirs.size(), 16u);
        // The transparent pixels as oiiotool stores them: (0, 0, 0, 0).
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(ours[i], theirs[i]) << i;
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(ours[i], 0.0f) << i;
        // The half-covered red, premultiplied (oiiotool also converts its colour to linear).
        EXPECT_NEAR(ours[8], 0.5f, 3e-3);
        EXPECT_NEAR(ours[11], theirs[11], 1e-3);
    }
    // An EXR's colour under alpha 0 stays.
    OIIO::ImageSpec spec(2, 1, 4, OIIO::TypeFloat);
    spec.alpha_channel = 3;
    const float glow[8] = {0.0f, 0.5f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.5f};
    auto out = OIIO::ImageOutput::create((dir / "glow.exr").string());
    ASSERT_TRUE(out && out->open((dir / "glow.exr").string(), spec) && out->write_image(OIIO::TypeFloat, glow));
    out->close();
    renderAtZero(dir / "glow.exr", dir / "glow-out.exr");
    const std::vector<float> kept = clitest::valuesOf(dir / "glow-out.exr");
    ASSERT_EQ(kept.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(kept[i], glow[i]) << i;
}
