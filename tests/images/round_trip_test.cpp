// Files written by other tools, rendered at zero amounts and read back by
// the image library: what each format keeps beside the pixels.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/start/run_main.h"
#include "tests/support/pipeline.h"
#include "renderer/base/errors.h"
#include "renderer/images/reader.h"
#include "tests/support/renderer.h"

using namespace vantorelle;
namespace fs = std::filesystem;

namespace {

// Runs a tool's command line; false (and the test skips) when the tool is not installed.
bool haveTool(const char* tool) { return tool[0] != '\0' && fs::exists(tool); }

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Renders `in` to `out` at zero amounts, as `vantorelle render in -o out`
// does; returns what it printed (its warnings).
std::string renderAtZero(const fs::path& in, const fs::path& out, std::vector<ControlSetting> settings = {}) {
    RenderOptions o = clitest::renderOf(in, out);
    o.settings = std::move(settings);
    RunContext context = clitest::quietContext();
    std::FILE* err = std::tmpfile();
    context.err = err;
    EXPECT_EQ(runRender(o, context), 0) << in;
    std::string printed;
    std::rewind(err);
    for (int c; (c = std::fgetc(err)) != EOF;) printed += static_cast<char>(c);
    std::fclose(err);
    return printed;
}

// A PNG file's chunks, in order: type and data.
struct Chunk {
    std::string type, data;
};
std::vector<Chunk> pngChunks(const fs::path& path) {
    const std::string bytes = clitest::readFile(path);
    std::vector<Chunk> chunks;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
        const uint32_t length = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
        chunks.push_back({bytes.substr(at + 4, 4), bytes.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}
const Chunk* chunkOf(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const Chunk& c : chunks)
        if (c.type == type) return &c;
    return nullptr;
}
// The text chunk (tEXt or iTXt) of a keyword.
const Chunk* textChunk(const std::vector<Chunk>& chunks, const std::string& keyword) {
    for (const Chunk& c : chunks)
        if ((c.type == "tEXt" || c.type == "iTXt") && c.data.compare(0, keyword.size() + 1, keyword + '\0') == 0)
            return &c;
    return nullptr;
}

// A file of libjxl-testdata; empty when it is not installed.
fs::path testData(const std::string& name) {
    const fs::path p = fs::path("/usr/share/libjxl-testdata") / name;
    return fs::exists(p) ? p : fs::path();
}

// What exiftool reads of a tag, as it prints it.
std::string exifTag(const fs::path& file, const std::string& tag) {
    const fs::path out = file.string() + ".tag";
    run(fmt::format("{} -s3 -{} '{}' > '{}'", VANT_TOOL_EXIFTOOL, tag, file.string(), out.string()));
    std::string v = clitest::readFile(out);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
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

// PNG to PNG keeps the gamma, text beyond ASCII in UTF-8 (iTXt, which PNG
// defines for it, not tEXt, which is Latin-1), a resolution per inch, and
// no summary of a profile as text; a grey file gets no RGB profile.
TEST(imagesRoundTrip, PngKeepsGammaUtf8TextResolutionAndOnlyAProfileThatFits) {
    const fs::path gamma1 = testData("external/pngsuite/ccwn2c08.png");
    const fs::path japanese = testData("external/pngsuite/ctjn0g04.png");
    const fs::path inches = testData("external/pngsuite/exif2c08.png");
    const fs::path p3 = testData("external/wide-gamut-tests/P3-sRGB-red.png");
    if (gamma1.empty() || japanese.empty() || inches.empty() || p3.empty() || !haveTool(VANT_TOOL_EXIFTOOL))
        GTEST_SKIP() << "libjxl-testdata or exiftool is not installed";
    clitest::ScratchDir dir;

    renderAtZero(gamma1, dir / "gamma.png");
    const auto gammaChunks = pngChunks(dir / "gamma.png");
    const Chunk* gama = chunkOf(gammaChunks, "gAMA");
    ASSERT_TRUE(gama) << "no gAMA";
    EXPECT_EQ(gama->data, std::string("\0\x01\x86\xa0", 4));  // 100000: gamma 1.0
    EXPECT_FALSE(chunkOf(gammaChunks, "sRGB"));
    EXPECT_EQ(exifTag(dir / "gamma.png", "Gamma"), exifTag(gamma1, "Gamma"));

    renderAtZero(japanese, dir / "japanese.png");
    const auto textChunks = pngChunks(dir / "japanese.png");
    for (const char* keyword : {"Copyright", "Disclaimer", "Description"}) {
        const Chunk* t = textChunk(textChunks, keyword);
        ASSERT_TRUE(t) << keyword;
        EXPECT_EQ(t->type, "iTXt") << keyword;
    }
    EXPECT_EQ(textChunk(textChunks, "Title")->type, "tEXt");  // ASCII stays in tEXt
    EXPECT_EQ(exifTag(dir / "japanese.png", "Copyright"), "著作権ウィレムヴァンシャイク、カナダ2011");

    renderAtZero(inches, dir / "inches.png");
    const auto inchesChunks = pngChunks(dir / "inches.png");
    const Chunk* phys = chunkOf(inchesChunks, "pHYs");
    ASSERT_TRUE(phys);
    ASSERT_EQ(phys->data.size(), 9u);
    EXPECT_EQ(phys->data[8], '\x01') << "the unit is the metre, not unknown";
    EXPECT_EQ(static_cast<unsigned char>(phys->data[2]) << 8 | static_cast<unsigned char>(phys->data[3]), 2834);

    renderAtZero(p3, dir / "p3.png");
    const auto p3Chunks = pngChunks(dir / "p3.png");
    EXPECT_TRUE(chunkOf(p3Chunks, "iCCP"));
    for (const Chunk& c : p3Chunks)
        EXPECT_FALSE((c.type == "tEXt" || c.type == "iTXt") && c.data.starts_with("ICCProfile")) << c.data;

    // A grey TIFF carrying an RGB profile (as some tools write them).
    std::vector<unsigned char> profile;
    {
        auto in = OIIO::ImageInput::open(p3.string());
        ASSERT_TRUE(in);
        const OIIO::ParamValue* p = in->spec().find_attribute("ICCProfile");
        ASSERT_TRUE(p);
        const auto* b = static_cast<const unsigned char*>(p->data());
        profile.assign(b, b + p->type().size());
    }
    OIIO::ImageSpec grey(8, 4, 1, OIIO::TypeUInt8);
    grey.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(profile.size())),
                   profile.data());
    clitest::writeFixture(dir / "grey.tif", grey);
    const std::string printed = renderAtZero(dir / "grey.tif", dir / "grey.png");
    EXPECT_FALSE(chunkOf(pngChunks(dir / "grey.png"), "iCCP"));
    EXPECT_NE(printed.find("'ICCProfile' (a profile of RGB colour, and the output is grey)"), std::string::npos)
        << printed;
}

// The orientation a camera or a tool recorded (a JPEG's Exif, a TIFF's tag)
// is kept where the output format holds one (PNG in eXIf), so that viewers
// turn the output as they turn the input; a JPEG's ICC profile is kept where
// the format holds a profile. Where a format has no place, a warning names
// what was left out.
TEST(imagesRoundTrip, OrientationAndAJpegsProfileAreKeptWhereTheFormatHoldsThem) {
    const fs::path p3 = testData("external/wide-gamut-tests/P3-sRGB-color-bars.png");
    if (p3.empty() || !haveTool(VANT_TOOL_CONVERT) || !haveTool(VANT_TOOL_EXIFTOOL))
        GTEST_SKIP() << "libjxl-testdata, ImageMagick or exiftool is not installed";
    clitest::ScratchDir dir;
    // A portrait phone photo: a landscape JPEG with orientation 6, and a Display P3 profile.
    run(fmt::format("{} '{}' -resize 48x32 -quality 95 '{}' 2>/dev/null", VANT_TOOL_CONVERT, p3.string(),
                    (dir / "phone.jpg").string()));
    run(fmt::format("{} -q -overwrite_original -Orientation#=6 '{}'", VANT_TOOL_EXIFTOOL,
                    (dir / "phone.jpg").string()));
    run(fmt::format("{} -size 40x20 gradient:red-blue '{}'", VANT_TOOL_CONVERT, (dir / "scan.tif").string()));
    run(fmt::format("{} -q -overwrite_original -Orientation#=8 '{}'", VANT_TOOL_EXIFTOOL, (dir / "scan.tif").string()));
    const std::string profile = exifTag(dir / "phone.jpg", "ProfileDescription");
    ASSERT_EQ(profile, "DCI-P3-D65-2_2-Gamma");

    struct Case {
        const char* input;
        const char* output;
        int orientation;      // as read back by the image library
        bool keepsProfile;    // the JPEG's profile, by exiftool
        const char* warning;  // or empty
    };
    const Case cases[] = {
        {"phone.jpg", "phone.png", 6, true, ""},
        {"phone.jpg", "phone-out.jpg", 6, true, ""},
        {"phone.jpg", "phone.tif", 6, true, ""},
        {"phone.jpg", "phone.exr", 6, false, "'ICCProfile' (an EXR file has no place for a colour profile)"},
        {"phone.jpg", "phone.dpx", 6, false, "'ICCProfile' (a DPX file has no place for a colour profile)"},
        {"scan.tif", "scan.png", 8, false, ""},
        {"scan.tif", "scan.jpg", 8, false, ""},
        {"scan.tif", "scan.exr", 8, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} -> {}", c.input, c.output));
        const std::string printed = renderAtZero(dir / c.input, dir / c.output);
        EXPECT_EQ(clitest::headerOf(dir / c.output).get_int_attribute("Orientation", 1), c.orientation);
        if (c.keepsProfile) {
            EXPECT_EQ(exifTag(dir / c.output, "ProfileDescription"), profile);
        }
        if (c.warning[0] != '\0') {
            EXPECT_NE(printed.find(c.warning), std::string::npos) << printed;
        } else {
            EXPECT_EQ(printed.find("warning"), std::string::npos) << printed;
        }
    }
    // The profile read back is the JPEG's own, byte for byte.
    auto in = OIIO::ImageInput::open((dir / "phone.tif").string());
    ASSERT_TRUE(in);
    const OIIO::ParamValue* icc = in->spec().find_attribute("ICCProfile");
    ASSERT_TRUE(icc);
    run(fmt::format("{} -b -ICC_Profile '{}' > '{}'", VANT_TOOL_EXIFTOOL, (dir / "phone.jpg").string(),
                    (dir / "phone.icc").string()));
    const std::string original = clitest::readFile(dir / "phone.icc");
    EXPECT_EQ(std::string(static_cast<const char*>(icc->data()), icc->type().size()), original);
}

// A JPEG output keeps a JPEG input's chroma subsampling: 4:4:4 stays 4:4:4
// (and so keeps its quality), 4:2:2 stays 4:2:2; other inputs get the JPEG
// library's 4:2:0.
TEST(imagesRoundTrip, AJpegKeepsTheInputsChromaSubsampling) {
    if (!haveTool(VANT_TOOL_CONVERT) || !haveTool(VANT_TOOL_EXIFTOOL))
        GTEST_SKIP() << "ImageMagick or exiftool missing";
    clitest::ScratchDir dir;
    run(fmt::format("{} -size 48x32 plasma:fractal -seed 3 '{}'", VANT_TOOL_CONVERT, (dir / "in.png").string()));
    struct Case {
        const char* factor;       // ImageMagick's sampling factor, or empty for a PNG input
        const char* subsampling;  // as exiftool reads the output's
    };
    const Case cases[] = {{"1x1", "YCbCr4:4:4 (1 1)"},
                          {"2x1", "YCbCr4:2:2 (2 1)"},
                          {"2x2", "YCbCr4:2:0 (2 2)"},
                          {"", "YCbCr4:2:0 (2 2)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        fs::path input = dir / "in.png";
        if (c.factor[0] != '\0') {
            input = dir / fmt::format("in-{}.jpg", c.factor);
            run(fmt::format("{} '{}' -quality 95 -sampling-factor {} '{}'", VANT_TOOL_CONVERT,
                            (dir / "in.png").string(), c.factor, input.string()));
            ASSERT_EQ(exifTag(input, "YCbCrSubSampling"), c.subsampling);
        }
        renderAtZero(input, dir / "out.jpg");
        EXPECT_EQ(exifTag(dir / "out.jpg", "YCbCrSubSampling"), c.subsampling);
    }
}

// A film scan's DPX header goes to a DPX output (its timecode, rate,
// description and film fields) as it goes to an EXR; the rate under each
// format's own name.
TEST(imagesRoundTrip, ADpxScanKeepsItsHeaderInDpxAndExr) {
    if (!haveTool(VANT_TOOL_OIIOTOOL)) GTEST_SKIP() << "oiiotool is not installed";
    clitest::ScratchDir dir;
    run(
        fmt::format("{} --pattern fill:color=0.2,0.4,0.6 32x16 3 -d uint10 --attrib:type=timecode smpte:TimeCode "
                    "01:00:00:05 --attrib ImageDescription 'roll 7' --attrib Copyright Lab --attrib dpx:FrameId F7 "
                    "--attrib dpx:SlateInfo 'slate 7' --attrib dpx:InputDevice Scanner --attrib dpx:Transfer "
                    "'Printing density' --attrib:type=float dpx:FrameRate 24 --attrib:type=float PixelAspectRatio 2 "
                    "-o '{}'",
                    VANT_TOOL_OIIOTOOL, (dir / "scan.dpx").string()));
    const OIIO::ImageSpec scan = clitest::headerOf(dir / "scan.dpx");
    ASSERT_EQ(scan.get_string_attribute("dpx:FrameId"), "F7");
    for (const char* output : {"out.dpx", "out.exr"}) {
        SCOPED_TRACE(output);
        renderAtZero(dir / "scan.dpx", dir / output);
        const OIIO::ImageSpec out = clitest::headerOf(dir / output);
        EXPECT_EQ(out.get_string_attribute("ImageDescription"), "roll 7");
        EXPECT_EQ(out.get_string_attribute("Copyright"), "Lab");
        EXPECT_EQ(out.get_float_attribute("PixelAspectRatio"), 2.0f);
        const OIIO::ParamValue* tc = out.find_attribute("smpte:TimeCode", OIIO::TypeTimeCode);
        ASSERT_TRUE(tc);
        EXPECT_EQ(static_cast<const unsigned*>(tc->data())[0],
                  static_cast<const unsigned*>(scan.find_attribute("smpte:TimeCode")->data())[0]);
        const char* history = std::string(output).ends_with(".dpx") ? "Software" : "Exif:ImageHistory";
        EXPECT_NE(out.get_string_attribute(history).find("vantorelle render"), std::string::npos);
    }
    const OIIO::ImageSpec dpx = clitest::headerOf(dir / "out.dpx");
    for (const char* name : {"dpx:FrameId", "dpx:SlateInfo", "dpx:InputDevice", "dpx:Transfer"})
        EXPECT_EQ(dpx.get_string_attribute(name), scan.get_string_attribute(name)) << name;
    EXPECT_EQ(dpx.get_float_attribute("dpx:FrameRate"), 24.0f);
    const OIIO::ImageSpec exr = clitest::headerOf(dir / "out.exr");
    const OIIO::ParamValue* fps = exr.find_attribute("FramesPerSecond");
    ASSERT_TRUE(fps && fps->type() == OIIO::TypeRational);
    EXPECT_EQ(static_cast<const int*>(fps->data())[0], 24);
    EXPECT_EQ(static_cast<const int*>(fps->data())[1], 1);
}
