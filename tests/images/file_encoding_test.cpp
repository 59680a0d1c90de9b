// --data-type, --compression and --tile: the files read back (through the
// image library) with the type, compression and tiles asked for and the
// same pixels as the default scanline file; what a format cannot store is a
// usage error naming what it can, and nothing is written.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line/parse.h"
#include "cli/start/run_main.h"
#include "renderer/base/errors.h"
#include "renderer/images/reader.h"
#include "renderer/images/writer.h"
#include "tests/support/pipeline.h"
#include "tests/support/command_line.h"
#include "tests/support/renderer.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;
using refhost::Depth;
using refhost::Image;

namespace {

// Renders `in` to `out` with the extra arguments.
int render(const std::filesystem::path& in, const std::filesystem::path& out, std::vector<std::string> extra) {
    // The options are spelled as a user would type them and go through the parser, so a refusal
    // may come from parsing or from the render; both leave this function as exceptions. The extra
    // words go last.
    std::vector<std::string> words = {"render", in.string(), "-o",    out.string(), "--amount1",
                                      "25",     "--knot1",   "20,15", "--progress", "none"};
    words.insert(words.end(), extra.begin(), extra.end());
    const ParsedCommand command = clitest::parseWords(words);
    return runRender(command.render, clitest::quietContext());
}

// Zero stands for "none" in the numbers: no tiles means a scanline file, and level 0 means the
// file names no DWA level. The test's table uses the same struct for what it expects.
struct Stored {
    std::string type, compression;
    int tileWidth = 0, tileHeight = 0;
    float dwaLevel = 0;
};

Stored storedIn(const std::filesystem::path& file) {
    auto in = OIIO::ImageInput::open(file.string());
    // A file that doesn't open is recorded as a failure and gives back an empty Stored, so the
    // caller's comparison of the type fails too instead of a null reader being used.
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in) return {};
    const OIIO::ImageSpec& s = in->spec();
    // Attributes the file lacks come back as an empty string or as 0, the same values the table
    // uses for "not expected".
    return {s.format.c_str(), s.get_string_attribute("compression"), s.tile_width, s.tile_height,
            s.get_float_attribute("openexr:dwaCompressionLevel", 0)};
}

// Sets the stored type alone and leaves the rest of the request at its defaults; used for writing
// the input fixtures.
WriteRequest as(FilePixel p) {
    WriteRequest r;
    r.pixel = p;
    return r;
}

}  // namespace

TEST(cliFileEncoding, FilesReadBackAsAsked) {
    clitest::ScratchDir dir;
    // An odd size, so that the last row and column of tiles are partial.
    writeImageAtomic(dir / "in.exr", clitest::patternImage(Depth::F32, 50, 37), as(FilePixel::F32));
    // A second input of another depth, because without --data-type the stored type follows the
    // input: uint16 from this one, float from in.exr.
    writeImageAtomic(dir / "in16.png", clitest::patternImage(Depth::U16, 50, 37), as(FilePixel::U16));
    struct Case {
        const char* in;
        const char* out;
        std::vector<std::string> args;
        Stored expected;
    };
    // With 50 by 37 pixels, tiles of 16 by 8 leave a last column 2 pixels wide and a last row 5
    // high. The upper-case RLE shows that case doesn't matter. Rows for .png expect an empty
    // compression, which turns that check off; their level is tested through the file size further
    // down.
    const std::vector<Case> cases = {
        {"in.exr", "float-dwaa.exr", {"--data-type", "float", "--compression", "dwaa:60"}, {"float", "dwaa", 0, 0, 60}},
        {"in.exr", "half-piz-tiled.exr", {"--data-type", "half", "--compression", "piz", "--tile", "16,8"},
         {"half", "piz", 16, 8, 0}},
        {"in.exr", "none.exr", {"--compression", "none"}, {"float", "none", 0, 0, 0}},
        {"in.exr", "rle.exr", {"--compression", "RLE"}, {"float", "rle", 0, 0, 0}},
        {"in.exr", "zips-tiled.exr", {"--compression", "zips", "--tile", "32,32"}, {"float", "zips", 32, 32, 0}},
        {"in.exr", "pxr24.exr", {"--compression", "pxr24"}, {"float", "pxr24", 0, 0, 0}},
        {"in.exr", "b44.exr", {"--compression", "b44", "--data-type", "half"}, {"half", "b44", 0, 0, 0}},
        {"in.exr", "dwab.exr", {"--compression", "dwab"}, {"float", "dwab", 0, 0, 0}},
        {"in.exr", "default.exr", {}, {"float", "zip", 0, 0, 0}},  // as before
        {"in.exr", "u8.tif", {"--data-type", "uint8", "--compression", "lzw"}, {"uint8", "lzw", 0, 0, 0}},
        {"in.exr", "u16-tiled.tif", {"--data-type", "uint16", "--compression", "none", "--tile", "16,16"},
         {"uint16", "none", 16, 16, 0}},
        {"in16.png", "float-zip.tif", {"--data-type", "float", "--compression", "zip"}, {"float", "zip", 0, 0, 0}},
        {"in.exr", "u8.png", {"--data-type", "uint8", "--compression", "9"}, {"uint8", "", 0, 0, 0}},
        {"in16.png", "u16.png", {"--compression", "0"}, {"uint16", "", 0, 0, 0}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(render(dir / c.in, dir / c.out, c.args), kExitOk) << c.out;
        const Stored s = storedIn(dir / c.out);
        EXPECT_EQ(s.type, c.expected.type) << c.out;
        if (!c.expected.compression.empty()) {
            EXPECT_EQ(s.compression, c.expected.compression) << c.out;
        }
        EXPECT_EQ(s.tileWidth, c.expected.tileWidth) << c.out;
        EXPECT_EQ(s.tileHeight, c.expected.tileHeight) << c.out;
        // Checked only where the row asked for a level. The dwab row gives none, so the default
        // level isn't pinned by this test.
        if (c.expected.dwaLevel > 0) {
            EXPECT_EQ(s.dwaLevel, c.expected.dwaLevel) << c.out;
        }
    }
    // Tiles and lossless compressions store the same pixels as the default scanline file.
    const auto pixels = [&](const char* name) { return readImage(dir / name, 1 << 20); };
    // Only rows that keep the float type and lose nothing can be compared exactly. The dwaa, dwab,
    // b44 and pxr24 files are left out because those methods are lossy for floats, and the piz
    // file because it was stored as half.
    for (const char* same : {"none.exr", "rle.exr", "zips-tiled.exr"})
        EXPECT_TRUE(pixels(same).samePixels(pixels("default.exr"))) << same;
    // The tiled TIFF holds uint16, so it needs a scanline file of that same type to compare with;
    // default.exr holds floats.
    ASSERT_EQ(render(dir / "in.exr", dir / "u16.tif", {"--data-type", "uint16"}), kExitOk);
    EXPECT_TRUE(pixels("u16-tiled.tif").samePixels(pixels("u16.tif")));
    // A PNG's level changes its size, not its pixels.
    ASSERT_EQ(render(dir / "in16.png", dir / "u16-9.png", {"--compression", "9"}), kExitOk);
    EXPECT_TRUE(pixels("u16.png").samePixels(pixels("u16-9.png")));
    // Level 0 stores the data uncompressed and 9 packs it hardest, so the difference in size
    // proves that the level reached the encoder, which equal pixels can't show.
    EXPECT_GT(std::filesystem::file_size(dir / "u16.png"), std::filesystem::file_size(dir / "u16-9.png"));
}

TEST(cliFileEncoding, WhatAFormatCannotStoreIsRefusedNamingWhatItCan) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "in.png", clitest::patternImage(Depth::U8, 20, 10), as(FilePixel::U8));
    // A directory of its own for the outputs: the check after each case wants it empty, and the
    // input would be in the way.
    std::filesystem::create_directory(dir / "out");
    struct Case {
        const char* out;
        std::vector<std::string> args;
        const char* says;
    };
    // Each row breaks one rule and leaves everything else at its default, so the message can only
    // be about that. The numbers lie just outside what is allowed or well past it: PNG level 10
    // where 9 is the highest, a TIFF tile 24 wide where 16 or 32 would do, DWA level 2000 against
    // a limit of 1000.
    const std::vector<Case> cases = {
        {"o.png", {"--data-type", "half"}, "--data-type: .png files cannot hold half; they hold uint8 or uint16"},
        {"o.exr", {"--data-type", "uint16"}, "--data-type: .exr files cannot hold uint16; they hold half or float"},
        {"o.tif", {"--data-type", "half"}, ".tif files cannot hold half; they hold uint8, uint16 or float"},
        {"o.jpg", {"--data-type", "float"}, ".jpg files cannot hold float; they hold uint8"},
        {"o.exr", {"--compression", "lzma"},
         "'lzma' is not a compression .exr files know; use none, rle, zip, zips, piz, pxr24, b44, dwaa or dwab"},
        {"o.tif", {"--compression", "piz"}, "'piz' is not a compression .tif files know; use none, lzw or zip"},
        {"o.png", {"--compression", "10"}, "'10' is not a compression .png files know; use a level from 0 to 9"},
        {"o.exr", {"--compression", "zip:4"}, "'zip:4': zip takes no level"},
        {"o.exr", {"--compression", "dwaa:2000"}, "the level of dwaa runs from 1 to 1000"},
        {"o.exr", {"--compression", "dwaa:lots"}, "'lots' is not a number"},
        {"o.jpg", {"--compression", "zip"}, ".jpg files take no compression choice"},
        {"o.png", {"--tile", "16,16"}, "--tile: .png files are not tiled; .tif or .exr files are"},
        {"o.tif", {"--tile", "24,16"}, "the tiles of .tif files are multiples of 16 pixels"},
        {"o.exr", {"--tile", "0,16"}, "is not a tile size"},
        {"o.exr", {"--data-type", "double"}, "'double' is not a data type; use uint8, uint16, half or float"},
    };
    for (const auto& c : cases) {
        const std::string said = refusalOf<UsageError>([&] { render(dir / "in.png", dir / "out" / c.out, c.args); });
        EXPECT_TRUE(mentions(said, c.says));
        // Looks at the whole directory, not just the named output, so a temporary file left behind
        // by a refused render fails the case too.
        EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << c.out;
    }
}

// DPX: RGB of 10 bits a channel, colour composited over black; reads back
// within one 10-bit step of the 16-bit file of the same render.
TEST(cliFileEncoding, DpxIsWrittenWithTenBits) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "in.png", clitest::patternImage(Depth::U16, 50, 37), as(FilePixel::U16));
    ASSERT_EQ(render(dir / "in.png", dir / "o.dpx", {}), kExitOk);
    // The 16-bit PNG of the same render is the reference. It keeps its alpha, which the comparison
    // needs to work out the colour over black.
    ASSERT_EQ(render(dir / "in.png", dir / "o.png", {}), kExitOk);
    {
        auto in = OIIO::ImageInput::open((dir / "o.dpx").string());
        ASSERT_TRUE(in) << OIIO::geterror();
        EXPECT_STREQ(in->format_name(), "dpx");
        // The bit depth has to be read from this attribute: the library hands 10-bit samples over
        // as uint16, so the pixel type alone can't tell 10 bits from 16.
        EXPECT_EQ(in->spec().get_int_attribute("oiio:BitsPerSample"), 10);
        EXPECT_EQ(in->spec().nchannels, 3);
    }
    const Image dpx = readImage(dir / "o.dpx", 1 << 20), png = readImage(dir / "o.png", 1 << 20);
    // Rows are read as Pixel16 below, which is right only for images of this depth, and the loops
    // take their bounds from the PNG alone, so depth and size are settled first.
    ASSERT_EQ(dpx.depth(), Depth::U16);
    ASSERT_EQ(png.depth(), Depth::U16);
    ASSERT_EQ(dpx.width(), png.width());
    ASSERT_EQ(dpx.height(), png.height());
    // Adding 1022 before dividing rounds up. With a full value of 32768 the exact step is about
    // 32.03, so 33 is allowed; rounding down to 32 would be less than one step.
    constexpr int kTenBitStep = (kMaxChannel16 + 1022) / 1023;  // one 10-bit step in the 16-bit world
    int worst = 0;
    bool anyDifferent = false;
    for (int y = 0; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x) {
            const Pixel16 a = dpx.row<Pixel16>(y)[x], b = png.row<Pixel16>(y)[x];
            // Brings the PNG's colour to what the DPX should hold, scaling it by its own alpha:
            // 20000 at an alpha of 16384 out of 32768 becomes 10000.
            const auto over = [&](int v) { return static_cast<int>(std::lround(double(v) * b.alpha / kMaxChannel16)); };
            // The last of the four differences expects full alpha in the DPX whatever the PNG has
            // there, since a file of three channels reads back opaque.
            for (const int d : {a.red - over(b.red), a.green - over(b.green), a.blue - over(b.blue),
                                a.alpha - int{kMaxChannel16}}) {
                worst = std::max(worst, std::abs(d));
                anyDifferent = anyDifferent || d != 0;
            }
        }
    EXPECT_LE(worst, kTenBitStep);
    // The upper bound alone would also pass if all 16 bits had been stored, so at least one value
    // must differ.
    EXPECT_TRUE(anyDifferent);  // 10 bits, not 16: the file did lose precision

    // 10 bits only: other data types are refused naming it.
    const std::string said = refusalOf<UsageError>([&] {
        render(dir / "in.png", dir / "f.dpx", {"--data-type", "float"});
    });
    // The message names uint16, the type in which 10-bit samples are passed, and not the number of
    // bits.
    EXPECT_TRUE(mentions(said, ".dpx files cannot hold float; they hold uint16"));
}
