// Image files in and out of worlds: straight colour kept, 16-bit scaling,
// EXR premultiplication, size limits, damaged files, and atomic writes.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cmath>
#include <fstream>
#include <iterator>

#include "renderer/base/errors.h"
#include "renderer/base/limits.h"
#include "renderer/images/reader.h"
#include "renderer/images/image_file.h"
#include "renderer/images/writer.h"
#include "renderer/formats/still_formats.h"
#include "tests/support/renderer.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;
using refhost::Depth;
using refhost::Image;

namespace {

WriteRequest as(FilePixel p) {
    WriteRequest r;
    r.pixel = p;
    return r;
}

// Reads a file's channels as floats, straight from the library, as stored
// (with `unassociated`, colour stored straight is left straight).
std::vector<float> storedFloats(const std::filesystem::path& path, OIIO::ImageSpec* spec = nullptr,
                                bool unassociated = false) {
    OIIO::ImageSpec config;
    if (unassociated) config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path.string(), &config);
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in) return {};
    const auto& s = in->spec();
    std::vector<float> data(static_cast<size_t>(s.width) * s.height * s.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, s.nchannels, OIIO::TypeDesc::FLOAT, data.data()));
    if (spec) *spec = s;
    return data;
}

}  // namespace

TEST(cliImageIO, SixteenBitScalingRoundsBothWays) {
    int moved = 0;
    for (uint32_t v = 0; v <= 65535; ++v) {
        // world = round(v * 32768 / 65535), file = round(world * 65535 / 32768)
        const auto world = static_cast<uint32_t>(std::floor(v * 32768.0 / 65535.0 + 0.5));
        ASSERT_EQ(fileToWorld16(static_cast<uint16_t>(v)), world) << v;
        const auto back = static_cast<uint32_t>(std::floor(world * 65535.0 / 32768.0 + 0.5));
        ASSERT_EQ(worldToFile16(static_cast<uint16_t>(world)), back) << v;
        ASSERT_LE(std::abs(static_cast<int>(back) - static_cast<int>(v)), 1) << v;  // 15 bits kept
        moved += back != v;
    }
    EXPECT_GT(moved, 0);  // a 16-bit file does lose its lowest bit somewhere
    // Every world value survives world -> file -> world exactly.
    for (uint32_t w = 0; w <= 32768; ++w)
        ASSERT_EQ(fileToWorld16(worldToFile16(static_cast<uint16_t>(w))), w) << w;
    EXPECT_EQ(fileToWorld16(65535), 32768);
    EXPECT_EQ(worldToFile16(32768), 65535);
    EXPECT_EQ(worldToFile16(40000), 65535);  // beyond full scale clamps
}

TEST(cliImageIO, LosslessFormatsGiveTheWorldBackBitForBit) {
    clitest::ScratchDir dir;
    struct Case { const char* name; Depth depth; FilePixel pixel; };
    const std::vector<Case> cases = {
        {"a8.png", Depth::U8, FilePixel::U8},     {"a16.png", Depth::U16, FilePixel::U16},
        {"a8.tif", Depth::U8, FilePixel::U8},     {"a16.tif", Depth::U16, FilePixel::U16},
        {"af.tif", Depth::F32, FilePixel::F32},   {"af.exr", Depth::F32, FilePixel::F32},
    };
    for (const auto& c : cases) {
        // Alpha runs 0..full, with colour under alpha 0: only straight
        // (unassociated) reading and writing keeps it. 600 rows span
        // several of the strips the writer converts at a time, the last one short.
        const Image original = clitest::patternImage(c.depth, 23, 600);
        writeImageAtomic(dir / c.name, original, as(c.pixel));
        ImageFileInfo info;
        const Image back = readImage(dir / c.name, kDefaultMaxImagePixels, &info);
        EXPECT_EQ(back.depth(), c.depth) << c.name;
        EXPECT_TRUE(info.hasAlpha) << c.name;
        if (c.depth != Depth::F32 || std::string(c.name).find(".exr") == std::string::npos) {
            EXPECT_TRUE(back.samePixels(original)) << c.name;
            continue;
        }
        // EXR: colour is stored premultiplied, so c * a / a comes back within
        // one float rounding; alpha and alpha-0 colour come back exactly.
        for (int y = 0; y < original.height(); ++y)
            for (int x = 0; x < original.width(); ++x) {
                const PixelFloat o = original.row<PixelFloat>(y)[x], b = back.row<PixelFloat>(y)[x];
                ASSERT_EQ(b.alpha, o.alpha);
                for (auto [bv, ov] : {std::pair{b.red, o.red}, {b.green, o.green}, {b.blue, o.blue}}) {
                    if (o.alpha == 0) ASSERT_EQ(bv, ov) << x << "," << y;
                    else ASSERT_NEAR(bv, ov, std::abs(ov) * 2e-7f) << x << "," << y;
                }
            }
    }
}

TEST(cliImageIO, ExrStoresColourPremultipliedAndHalfClamped) {
    clitest::ScratchDir dir;
    Image img(Depth::F32, 3, 1);
    img.row<PixelFloat>(0)[0] = {0.5f, 0.8f, 0.4f, 2.0f};
    img.row<PixelFloat>(0)[1] = {0.0f, 0.3f, 0.2f, 0.1f};      // no coverage: colour as it is
    img.row<PixelFloat>(0)[2] = {1.0f, 1e6f, -1e6f, 70000.f};  // beyond the half range
    writeImageAtomic(dir / "p.exr", img, as(FilePixel::F32));
    writeImageAtomic(dir / "h.exr", img, as(FilePixel::Half));

    OIIO::ImageSpec spec;
    const auto f = storedFloats(dir / "p.exr", &spec);
    ASSERT_EQ(spec.nchannels, 4);
    EXPECT_EQ(spec.format, OIIO::TypeDesc::FLOAT);
    const std::vector<float> premultiplied = {0.4f, 0.2f, 1.0f, 0.5f, 0.3f, 0.2f, 0.1f, 0.0f,
                                              1e6f, -1e6f, 70000.f, 1.0f};
    EXPECT_EQ(f, premultiplied);

    const auto h = storedFloats(dir / "h.exr", &spec);
    EXPECT_EQ(spec.format, OIIO::TypeDesc::HALF);
    ASSERT_EQ(h.size(), 12u);
    EXPECT_EQ(h[8], 65504.f);   // the largest half, not infinity
    EXPECT_EQ(h[9], -65504.f);
    EXPECT_EQ(h[10], 65504.f);
    EXPECT_NEAR(h[0], 0.4f, 1e-3f);  // half keeps 11 bits
}

// A region render's EXR keeps its place in the whole frame as the data
// window; rows are written by absolute position, so a window that starts
// below the top and spans several strips must still land row for row.
TEST(cliImageIO, ExrRegionKeepsItsPlaceInTheFrame) {
    clitest::ScratchDir dir;
    Image img(Depth::F32, 5, 600);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.row<PixelFloat>(y)[x] = {1.0f, static_cast<float>(y), static_cast<float>(x), 0.25f};
    WriteRequest request = as(FilePixel::F32);
    request.placement = Rect{7, 300, 12, 900};
    request.frameWidth = 40;
    request.frameHeight = 1000;
    writeImageAtomic(dir / "r.exr", img, request);

    OIIO::ImageSpec spec;
    const auto f = storedFloats(dir / "r.exr", &spec);
    EXPECT_EQ(spec.x, 7);
    EXPECT_EQ(spec.y, 300);
    EXPECT_EQ(spec.full_width, 40);
    EXPECT_EQ(spec.full_height, 1000);
    ASSERT_EQ(spec.width, 5);
    ASSERT_EQ(spec.height, 600);
    ASSERT_EQ(f.size(), size_t{5} * 600 * 4);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 5; ++x) {
            const float* p = &f[(static_cast<size_t>(y) * 5 + x) * 4];
            ASSERT_EQ(p[0], static_cast<float>(y)) << x << "," << y;
            ASSERT_EQ(p[1], static_cast<float>(x)) << x << "," << y;
        }
}

TEST(cliImageIO, PremultipliedFilesReadAsStraightColour) {
    clitest::ScratchDir dir;
    // Written by the library directly, as any other program would.
    OIIO::ImageSpec spec(2, 1, 4, OIIO::TypeDesc::FLOAT);
    spec.alpha_channel = 3;
    const float stored[8] = {0.25f, 0.125f, 0.5f, 0.5f, 0.75f, 0.0f, 0.0f, 0.0f};
    auto out = OIIO::ImageOutput::create((dir / "ext.exr").string());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open((dir / "ext.exr").string(), spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, stored));
    ASSERT_TRUE(out->close());

    const Image img = readImage(dir / "ext.exr", kDefaultMaxImagePixels);
    ASSERT_EQ(img.depth(), Depth::F32);
    const PixelFloat a = img.row<PixelFloat>(0)[0], b = img.row<PixelFloat>(0)[1];
    EXPECT_EQ(a.alpha, 0.5f);
    EXPECT_EQ(a.red, 0.5f);
    EXPECT_EQ(a.green, 0.25f);
    EXPECT_EQ(a.blue, 1.0f);
    EXPECT_EQ(b.alpha, 0.0f);
    EXPECT_EQ(b.red, 0.75f);  // alpha 0: kept, not divided
}

// Files are read a strip of rows at a time. 1300 rows span several strips,
// the last one short; tiles of 16 x 16 leave a short row and column of
// tiles. A tiled file reads as its scanline twin; a premultiplied file as
// its stored values divided by alpha in float, then carried to the file's
// own depth; a file read into another depth as its world converted.
TEST(cliImageIO, FilesReadStripByStripComeBackWhole) {
    struct Case {
        const char* name;
        OIIO::TypeDesc type;
        Depth depth;
        bool premultiplied;
    };
    const Case cases[] = {
        {"s8.tif", OIIO::TypeDesc::UINT8, Depth::U8, false},  {"s16.png", OIIO::TypeDesc::UINT16, Depth::U16, false},
        {"sf.tif", OIIO::TypeDesc::FLOAT, Depth::F32, false}, {"ph.exr", OIIO::TypeDesc::HALF, Depth::F32, true},
        {"p8.tif", OIIO::TypeDesc::UINT8, Depth::U8, true},   {"p16.tif", OIIO::TypeDesc::UINT16, Depth::U16, true},
    };
    const Image pattern = clitest::patternImage(Depth::F32, 23, 1300);
    clitest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written by the library directly, R, G, B, A, as any other program would.
        std::vector<float> stored;
        for (int y = 0; y < pattern.height(); ++y)
            for (int x = 0; x < pattern.width(); ++x) {
                const PixelFloat p = pattern.row<PixelFloat>(y)[x];
                const float k = c.premultiplied ? p.alpha : 1.0f;
                stored.insert(stored.end(), {p.red * k, p.green * k, p.blue * k, p.alpha});
            }
        auto write = [&](const std::filesystem::path& path, int tile) {
            OIIO::ImageSpec spec(pattern.width(), pattern.height(), 4, c.type);
            spec.alpha_channel = 3;
            if (!c.premultiplied) spec.attribute("oiio:UnassociatedAlpha", 1);
            spec.tile_width = spec.tile_height = tile;
            auto out = OIIO::ImageOutput::create(path.string());
            ASSERT_TRUE(out && out->open(path.string(), spec)) << OIIO::geterror();
            ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, stored.data())) << out->geterror();
            ASSERT_TRUE(out->close());
        };
        const auto scanlines = dir / c.name, tiles = dir / (std::string("tiled-") + c.name);
        write(scanlines, 0);
        const Image read = readImage(scanlines, kDefaultMaxImagePixels);
        ASSERT_EQ(read.depth(), c.depth);
        // The file's values as the library reads them in float, straight.
        const std::vector<float> file = storedFloats(scanlines, nullptr, true);
        Image straight(Depth::F32, pattern.width(), pattern.height());
        for (int y = 0; y < straight.height(); ++y)
            for (int x = 0; x < straight.width(); ++x) {
                const float* f = &file[(static_cast<size_t>(y) * straight.width() + x) * 4];
                const float a = f[3], k = c.premultiplied && a != 0.0f ? a : 1.0f;
                straight.row<PixelFloat>(y)[x] = {a, f[0] / k, f[1] / k, f[2] / k};
            }
        // Read into another depth: as if the file's own world were converted;
        // a 16-bit file read in float keeps all 16 bits (v / 65535), not the
        // 15 of the 16-bit world.
        for (Depth d : {Depth::U8, Depth::U16, Depth::F32}) {
            const Image at = readImage(scanlines, kDefaultMaxImagePixels, nullptr, d);
            const bool allBits = d == Depth::F32 && c.depth == Depth::U16;
            EXPECT_TRUE(at.samePixels(allBits ? straight : refhost::convertDepth(read, d))) << refhost::depthName(d);
        }
        if (std::string(c.name).find(".png") == std::string::npos) {  // PNG has no tiles
            write(tiles, 16);
            EXPECT_TRUE(readImage(tiles, kDefaultMaxImagePixels).samePixels(read));
        }
        if (!c.premultiplied) continue;
        EXPECT_TRUE(refhost::convertDepth(straight, c.depth).samePixels(read));
    }
}

// Files with channels beyond colour and alpha (render passes, an extra
// sample): only the first four are read, and each pixel still finds its own.
TEST(cliImageIO, ChannelsBeyondColourAndAlphaAreLeftOut) {
    struct Case {
        const char* file;
        std::vector<std::string> names;
        OIIO::TypeDesc type;
    };
    const Case cases[] = {
        {"passes.exr", {"R", "G", "B", "A", "Z", "N.x", "N.y"}, OIIO::TypeDesc::FLOAT},
        {"extra.tif", {"R", "G", "B", "A", "mask"}, OIIO::TypeDesc::UINT8},
    };
    clitest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const int nch = static_cast<int>(c.names.size());
        OIIO::ImageSpec spec(3, 2, nch, c.type);
        spec.channelnames = c.names;
        spec.alpha_channel = 3;
        // Channel k of pixel i holds a value of its own; alpha is 1 so that
        // premultiplied files need no division.
        std::vector<float> stored(static_cast<size_t>(6) * nch);
        for (int i = 0; i < 6; ++i)
            for (int k = 0; k < nch; ++k) stored[i * nch + k] = k == 3 ? 1.0f : static_cast<float>(i * 10 + k) / 255.0f;
        const auto path = dir / c.file;
        auto out = OIIO::ImageOutput::create(path.string());
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->open(path.string(), spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, stored.data()));
        ASSERT_TRUE(out->close());

        const Image img = refhost::convertDepth(readImage(path, kDefaultMaxImagePixels), Depth::U8);
        for (int i = 0; i < 6; ++i) {
            const Pixel8 p = img.row<Pixel8>(i / 3)[i % 3];
            EXPECT_EQ(p.alpha, 255) << "pixel " << i;
            EXPECT_EQ(p.red, i * 10) << "pixel " << i;
            EXPECT_EQ(p.green, i * 10 + 1) << "pixel " << i;
            EXPECT_EQ(p.blue, i * 10 + 2) << "pixel " << i;
        }
    }
}

// Channels are found by name, in the file or in its one named layer: a
// missing colour channel is 0, missing alpha is opaque, Y alone is grey, A
// alone is a matte over black; a file with nothing to show, or more than one
// layer to choose from, is refused naming its channels.
TEST(cliImageIO, ChannelsAreMappedByName) {
    // The stored value of each channel, by its name without a layer. Colour
    // is stored premultiplied (alpha 0.5 doubles it back).
    auto baseName = [](const std::string& name) {
        std::string base = name.substr(name.rfind('.') + 1);
        for (char& ch : base) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return base;
    };
    auto storedFor = [&](const std::string& name) {
        const std::string base = baseName(name);
        if (base == "R") return 0.1f;
        if (base == "G") return 0.2f;
        if (base == "B") return 0.3f;
        if (base == "Y") return 0.4f;
        if (base == "A") return 0.5f;
        return 7.0f;
    };
    struct Case {
        const char* file;
        std::vector<std::string> names;
        PixelFloat expected;  // alpha, red, green, blue
        const char* says;     // set: refused, with this in the message
    };
    const Case cases[] = {
        {"rg.exr", {"R", "G"}, {1, 0.1f, 0.2f, 0}, nullptr},
        {"rgb.exr", {"R", "G", "B"}, {1, 0.1f, 0.2f, 0.3f}, nullptr},
        {"rga.exr", {"R", "G", "A"}, {0.5f, 0.2f, 0.4f, 0}, nullptr},
        {"y.exr", {"Y"}, {1, 0.4f, 0.4f, 0.4f}, nullptr},
        {"ya.exr", {"Y", "A"}, {0.5f, 0.8f, 0.8f, 0.8f}, nullptr},
        {"a.exr", {"A"}, {0.5f, 0, 0, 0}, nullptr},
        {"az.exr", {"A", "Z"}, {0.5f, 0, 0, 0}, nullptr},
        {"lower.exr", {"r", "g", "b", "a"}, {0.5f, 0.2f, 0.4f, 0.6f}, nullptr},
        {"layer.exr", {"beauty.R", "beauty.G", "beauty.B", "beauty.A"}, {0.5f, 0.2f, 0.4f, 0.6f}, nullptr},
        {"layer-rg.exr", {"uv.R", "uv.G"}, {1, 0.1f, 0.2f, 0}, nullptr},
        // The unnamed layer is the image; other layers are passes beside it.
        {"passes.exr", {"R", "G", "B", "diffuse.R", "diffuse.G", "diffuse.B"}, {1, 0.1f, 0.2f, 0.3f}, nullptr},
        {"rg.tif", {"R", "G"}, {1, 0.1f, 0.2f, 0}, nullptr},
        {"z.exr", {"Z"}, {}, "no colour, luminance or alpha channel (its channels: Z)"},
        {"n.exr", {"N.x", "N.y", "N.z"}, {}, "(its channels: N.x, N.y, N.z)"},
        {"layers.exr", {"diffuse.R", "diffuse.G", "specular.R", "specular.G"}, {}, "layers diffuse, specular"},
        {"yc.exr", {"Y", "RY", "BY"}, {}, "luminance and chroma"},
    };
    clitest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const int nch = static_cast<int>(c.names.size());
        OIIO::ImageSpec spec(2, 2, nch, OIIO::TypeDesc::FLOAT);
        spec.channelnames = c.names;
        spec.alpha_channel = -1;
        for (int k = 0; k < nch; ++k)
            if (baseName(c.names[k]) == "A") spec.alpha_channel = k;
        std::vector<float> stored;
        for (int i = 0; i < 4; ++i)
            for (const auto& name : c.names) stored.push_back(storedFor(name));
        const auto path = dir / c.file;
        auto out = OIIO::ImageOutput::create(path.string());
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->open(path.string(), spec)) << out->geterror();
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, stored.data()));
        ASSERT_TRUE(out->close());

        if (c.says) {
            for (bool headerOnly : {true, false}) {
                const std::string said = refusalOf<Failure>([&] {
                    if (headerOnly)
                        probeImage(path, kDefaultMaxImagePixels);
                    else
                        readImage(path, kDefaultMaxImagePixels);
                });
                EXPECT_TRUE(mentions(said, c.file));
                EXPECT_TRUE(mentions(said, c.says));
            }
            continue;
        }
        const Image img = readImage(path, kDefaultMaxImagePixels);
        ASSERT_EQ(img.depth(), Depth::F32);
        for (int i = 0; i < 4; ++i) {
            const PixelFloat p = img.row<PixelFloat>(i / 2)[i % 2];
            EXPECT_FLOAT_EQ(p.alpha, c.expected.alpha) << "pixel " << i;
            EXPECT_FLOAT_EQ(p.red, c.expected.red) << "pixel " << i;
            EXPECT_FLOAT_EQ(p.green, c.expected.green) << "pixel " << i;
            EXPECT_FLOAT_EQ(p.blue, c.expected.blue) << "pixel " << i;
        }
    }
}

TEST(cliImageIO, JpegDropsAlphaOverBlack) {
    clitest::ScratchDir dir;
    Image img(Depth::U8, 16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) img.row<Pixel8>(y)[x] = {128, 200, 100, 50};
    writeImageAtomic(dir / "j.jpg", img, as(FilePixel::U8));
    ImageFileInfo info;
    const Image back = readImage(dir / "j.jpg", kDefaultMaxImagePixels, &info);
    EXPECT_FALSE(info.hasAlpha);
    const Pixel8 p = back.row<Pixel8>(8)[8];
    EXPECT_EQ(p.alpha, 255);
    // 200 * 128/255 = 100.4, 100 * 128/255 = 50.2, 50 * 128/255 = 25.1; a flat
    // JPEG block comes back within a few steps.
    EXPECT_NEAR(p.red, 100, 3);
    EXPECT_NEAR(p.green, 50, 3);
    EXPECT_NEAR(p.blue, 25, 3);
}

// Metadata segments are not handed to the JPEG decoder: a photo-editor
// segment whose resource claims 56 kB in a segment of a few dozen bytes
// (which the library's metadata decoder would copy from beyond the segment;
// the AddressSanitizer build of this test sees such a read) changes nothing,
// and the pixels are those of the file without it, also where stray bytes
// before the segment hide it from a walk that does not skip them as the
// decoder does. Segments that say how colour is stored are kept.
TEST(cliImageIO, JpegMetadataSegmentsAreNotDecoded) {
    clitest::ScratchDir dir;
    Image img(Depth::U8, 16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            img.row<Pixel8>(y)[x] = {255, static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16), 90};
    writeImageAtomic(dir / "plain.jpg", img, as(FilePixel::U8));
    std::ifstream plainFile(dir / "plain.jpg", std::ios::binary);
    const std::vector<unsigned char> plain((std::istreambuf_iterator<char>(plainFile)), std::istreambuf_iterator<char>());
    ASSERT_GT(plain.size(), 20u);
    ASSERT_EQ(plain[2], 0xff);
    const Image expected = readImage(dir / "plain.jpg", kDefaultMaxImagePixels);
    EXPECT_NEAR(expected.row<Pixel8>(8)[8].red, 128, 12);  // the picture written, within JPEG's loss
    EXPECT_NEAR(expected.row<Pixel8>(8)[8].green, 128, 12);

    // The signature that opens an image editor's APP13 segment, then one
    // resource (id 0x0404, the IPTC record) that claims 0xdb59 bytes.
    const char kApp13Signature[] = {0x50, 0x68, 0x6f, 0x74, 0x6f, 0x73, 0x68, 0x6f, 0x70, 0x20, 0x33, 0x2e, 0x30, 0x00};
    const std::string body = std::string(kApp13Signature, sizeof kApp13Signature) + "8BIM" +
                             std::string("\x04\x04\0\0\0\0\xdb\x59", 8) + std::string("\x1c\x02\x19\x1a\x5c", 5) +
                             "keyword text that is cut short";
    const std::vector<unsigned char> segment = [&] {
        std::vector<unsigned char> s = {0xff, 0xed, static_cast<unsigned char>((body.size() + 2) >> 8),
                                        static_cast<unsigned char>(body.size() + 2)};
        s.insert(s.end(), body.begin(), body.end());
        return s;
    }();
    const struct {
        const char* name;
        std::vector<unsigned char> before;  // bytes between the start marker and the segment
    } cases[] = {{"right_after_the_start", {}}, {"after_stray_bytes", {'x', 'y', 0x00, 'z'}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> damaged(plain.begin(), plain.begin() + 2);
        damaged.insert(damaged.end(), c.before.begin(), c.before.end());
        damaged.insert(damaged.end(), segment.begin(), segment.end());
        damaged.insert(damaged.end(), plain.begin() + 2, plain.end());
        const auto path = dir / (std::string(c.name) + ".jpg");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));

        const Image back = readImage(path, kDefaultMaxImagePixels);
        ASSERT_EQ(back.width(), 16);
        ASSERT_EQ(back.height(), 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const Pixel8 a = back.row<Pixel8>(y)[x], b = expected.row<Pixel8>(y)[x];
                ASSERT_TRUE(a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue)
                    << x << "," << y;
            }
    }
}

TEST(cliImageIO, FilePixelTypeFollowsFormatAndDepth) {
    struct Case { const char* name; Depth depth; bool half; FilePixel expected; };
    const std::vector<Case> cases = {
        {"a.png", Depth::U8, false, FilePixel::U8},      {"a.png", Depth::U16, false, FilePixel::U16},
        {"a.png", Depth::F32, false, FilePixel::U16},    {"a.tif", Depth::F32, false, FilePixel::F32},
        {"a.TIFF", Depth::U16, false, FilePixel::U16},   {"a.exr", Depth::U8, false, FilePixel::Half},
        {"a.exr", Depth::U16, false, FilePixel::F32},    {"a.exr", Depth::F32, false, FilePixel::F32},
        {"a.exr", Depth::F32, true, FilePixel::Half},    {"a.jpg", Depth::F32, false, FilePixel::U8},
        {"a.jpeg", Depth::U16, false, FilePixel::U8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outputImageFormat(c.name).pixelFor(c.depth, c.half), c.expected) << c.name;
    for (const char* bad : {"a.xyz", "a", "a.png.bak", "a.gif"})
        EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { outputImageFormat(bad); }),
                             std::string("-o: '") + bad + "': unknown output extension"));
}

TEST(cliImageIO, BadInputsFailNamingTheFile) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "good.png", clitest::patternImage(Depth::U8, 200, 150), as(FilePixel::U8));
    const std::string bytes = clitest::readFile(dir / "good.png");
    clitest::writeFile(dir / "truncated.png", bytes.substr(0, bytes.size() / 2));
    clitest::writeFile(dir / "text.png", "these are not pixels\n");
    clitest::writeFile(dir / "empty.png", "");
    std::filesystem::create_directory(dir / "folder.png");

    struct Case { const char* name; int64_t limit; const char* says; };
    const std::vector<Case> cases = {
        {"missing.png", kDefaultMaxImagePixels, "no such file"},
        {"truncated.png", kDefaultMaxImagePixels, "cannot read"},
        {"text.png", kDefaultMaxImagePixels, "not an image"},
        {"empty.png", kDefaultMaxImagePixels, "empty"},
        {"folder.png", kDefaultMaxImagePixels, "folder"},
        {"good.png", 200 * 150 - 1, "--max-image-pixels"},
    };
    for (const auto& c : cases) {
        const std::string said = refusalOf<Failure>([&] { readImage(dir / c.name, c.limit); });
        EXPECT_TRUE(mentions(said, c.name));
        EXPECT_TRUE(mentions(said, c.says));
    }
    EXPECT_EQ(readImage(dir / "good.png", 200 * 150).width(), 200);  // the limit itself is allowed
}

TEST(cliImageIO, FailedWriteLeavesThePreviousFileAndNoTemporary) {
    clitest::ScratchDir dir;
    const std::string previous = "the previous render\n";
    // Noise does not compress, so the file is far larger than the limit below.
    Image noise(Depth::U16, 256, 256);
    uint32_t seed = 12345;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            auto next = [&] { return static_cast<uint16_t>((seed = seed * 1664525u + 1013904223u) >> 17); };
            noise.row<Pixel16>(y)[x] = {next(), next(), next(), next()};
        }
    std::signal(SIGXFSZ, SIG_IGN);
    for (const char* name : {"out.png", "out.tif", "out.exr"}) {
        clitest::writeFile(dir / name, previous);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 16 * 1024;  // like a full disk: writes past 16 KiB fail
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool failed = false;
        try {
            writeImageAtomic(dir / name, noise, as(std::string(name) == "out.exr" ? FilePixel::F32 : FilePixel::U16));
        } catch (const Failure& e) {
            failed = true;
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_TRUE(failed) << name;
        EXPECT_EQ(clitest::readFile(dir / name), previous) << name;
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.exr", "out.png", "out.tif"}));

    // A missing folder creates nothing anywhere.
    EXPECT_TRUE(
        mentions(refusalOf<Failure>([&] { writeImageAtomic(dir / "nowhere" / "out.png", noise, as(FilePixel::U16)); }),
                 "the folder '" + (dir / "nowhere").string() + "' does not exist"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    // A successful write replaces the file whole.
    writeImageAtomic(dir / "out.png", noise, as(FilePixel::U16));
    EXPECT_TRUE(readImage(dir / "out.png", kDefaultMaxImagePixels).samePixels(noise));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.exr", "out.png", "out.tif"}));
}

TEST(cliImageIO, CancelBeforeRenameKeepsThePreviousFile) {
    clitest::ScratchDir dir;
    clitest::writeFile(dir / "out.png", "previous");
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(mentions(refusalOf<Interrupted>([&] {
                             writeImageAtomic(dir / "out.png", clitest::patternImage(Depth::U8), as(FilePixel::U8),
                                              &cancel);
                         }),
                         "interrupted"));
    EXPECT_EQ(clitest::readFile(dir / "out.png"), "previous");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.png"});
}

// A file of several images (a movie, a multi-part EXR, a multi-page TIFF)
// would otherwise give its first image at every frame: it is refused by name.
TEST(cliImageIO, FilesOfSeveralImagesAreRefused) {
    clitest::ScratchDir dir;
    struct Case { const char* name; OIIO::TypeDesc type; };
    for (const Case& c : {Case{"pages.tif", OIIO::TypeDesc::UINT8}, Case{"parts.exr", OIIO::TypeDesc::HALF}}) {
        const std::string path = (dir / c.name).string();
        std::vector<OIIO::ImageSpec> specs(2, OIIO::ImageSpec(8, 4, 4, c.type));
        specs[1].attribute("name", "second");
        specs[0].attribute("name", "first");
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out && out->open(path, 2, specs.data())) << OIIO::geterror();
        std::vector<float> pixels(8 * 4 * 4, 0.5f);
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
        ASSERT_TRUE(out->open(path, specs[1], OIIO::ImageOutput::AppendSubimage));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
        ASSERT_TRUE(out->close());
        for (int pass = 0; pass < 2; ++pass) {
            const std::string said = refusalOf<Failure>([&] {
                if (pass == 0)
                    probeImage(path, kDefaultMaxImagePixels);
                else
                    readImage(path, kDefaultMaxImagePixels);
            });
            EXPECT_TRUE(mentions(said, c.name));
            EXPECT_TRUE(mentions(said, "holds 2 images"));
        }
    }
}

// Every writer opens the temporary it is given without widening its mode, and
// the output keeps who may read it, also through a link into another folder.
TEST(cliImageIO, OverwritingKeepsTheModeAndWritesThroughALink) {
    clitest::ScratchDir dir;
    std::filesystem::create_directories(dir / "shots");
    const Image image = clitest::patternImage(Depth::U8);
    for (const char* name : {"out.png", "out.tif", "out.exr", "out.jpg"}) {
        SCOPED_TRACE(name);
        const auto real = dir / "shots" / name;
        clitest::writeFile(real, "previous");
        ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        std::filesystem::create_symlink(std::filesystem::path("shots") / name, dir / name);
        writeImageAtomic(dir / name, image, as(FilePixel::U8));
        EXPECT_TRUE(std::filesystem::is_symlink(dir / name));
        EXPECT_EQ(readImage(real, kDefaultMaxImagePixels).width(), image.width());
        struct stat s {};
        ASSERT_EQ(::stat(real.c_str(), &s), 0);
        EXPECT_EQ(s.st_mode & 07777, 0600);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.exr", "out.jpg", "out.png", "out.tif", "shots"}));
}
