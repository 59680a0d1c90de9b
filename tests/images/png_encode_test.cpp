// The parallel PNG encoder: files that decode to exactly the pixels given
// (by the image library and by ImageMagick), every row filtered as libpng
// filters it, and the metadata chunks the library's own PNG writer writes.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "renderer/images/pixels.h"
#include "renderer/formats/still_formats.h"
#include "renderer/images/png/encoder.h"
#include "renderer/images/png/file.h"
#include "tests/support/renderer.h"

// POSIX leaves this declaration to the program. It stands outside the unnamed namespace below,
// where it would name a different variable, and run() passes it on so that a started program gets
// this one's environment.
extern char** environ;

namespace {
using namespace vantorelle;

// Samples of an image with smooth runs, edges and noise (so every filter
// wins somewhere), as the file stores them: big-endian for 16 bits.
std::vector<uint8_t> samples(const PngLayout& l) {
    // The size is that of the bare rows, without the filter byte PNG puts before each one;
    // rowFilters adds that byte itself.
    std::vector<uint8_t> bytes(l.rowBytes() * static_cast<size_t>(l.height));
    uint32_t noise = 7;
    const int step = l.bits / 8;
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x)
            for (int c = 0; c < l.channels; ++c) {
                // The generator starts from a fixed seed and advances for every sample, used or
                // not, so a layout gives the same bytes on each call. Unsigned arithmetic wraps at
                // 2^32 by definition.
                noise = noise * 1103515245u + 12345u;
                // Rows go in bands of seven: 0 to 6 are a gradient, 7 to 20 noise, 21 to 27 a
                // gradient again. The next line then overwrites columns 0 to 3, 13 to 16 and so on
                // with a flat value, 40000 in channel 0: bytes 9C 40 in 16 bits, and just the low
                // byte, 40 hex, in 8.
                uint32_t v = (y / 7 % 3 == 0) ? (x * 2113u + c * 977u + y * 31u) : (noise >> 8);
                if (x % 13 < 4) v = 40000u + c;  // flat runs
                uint8_t* p = &bytes[(static_cast<size_t>(y) * l.width + x) * l.channels * step + c * step];
                if (step == 1)
                    p[0] = static_cast<uint8_t>(v);
                else
                    p[0] = static_cast<uint8_t>(v >> 8), p[1] = static_cast<uint8_t>(v);
            }
    return bytes;
}

std::string encode(const PngLayout& l, const std::vector<uint8_t>& px, int level, int threads) {
    PngSettings s;
    s.level = level;
    s.threads = threads;
    // The encoder asks for its rows through the callback, from y0 up to but not including y1, and
    // gets them copied from px. The callback only reads px, so it gives the same rows in whatever
    // order they are asked for.
    return encodePngToString(
        l,
        [&](int y0, int y1, uint8_t* out) {
            std::memcpy(out, px.data() + l.rowBytes() * y0, l.rowBytes() * static_cast<size_t>(y1 - y0));
        },
        s);
}

// The file's samples in its own type, big-endian as the samples above.
std::vector<uint8_t> decodeWithLibrary(const std::filesystem::path& file, const PngLayout& l) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);  // as stored, not multiplied by alpha
    auto in = OIIO::ImageInput::open(file.string(), &config);
    // An empty result is enough to report a file that does not open, because the caller compares
    // it with samples that are not empty.
    if (!in) return {};
    const auto& spec = in->spec();
    EXPECT_EQ(spec.width, l.width);
    EXPECT_EQ(spec.height, l.height);
    EXPECT_EQ(spec.nchannels, l.channels);
    const size_t n = static_cast<size_t>(l.width) * l.height * l.channels;
    std::vector<uint8_t> out(n * (l.bits / 8));
    if (l.bits == 8) {
        in->read_image(0, 0, 0, l.channels, OIIO::TypeDesc::UINT8, out.data());
    } else {
        // The library hands 16-bit samples over in the machine's own byte order. Writing the high
        // byte first afterwards puts them in the order of samples(), so the comparison does not
        // depend on the machine.
        std::vector<uint16_t> v(n);
        in->read_image(0, 0, 0, l.channels, OIIO::TypeDesc::UINT16, v.data());
        for (size_t i = 0; i < n; ++i)
            out[2 * i] = static_cast<uint8_t>(v[i] >> 8), out[2 * i + 1] = static_cast<uint8_t>(v[i]);
    }
    return out;
}

// The chunks of a PNG, in order: type and data.
std::vector<std::pair<std::string, std::string>> chunksOf(const std::string& png) {
    std::vector<std::pair<std::string, std::string>> out;
    // The walk starts after the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte
    // type, the data and a 4-byte checksum, so the next one lies 12 + n further: the header chunk
    // with 13 data bytes starts at 8 and ends at 33. The checksum is skipped, not verified.
    for (size_t p = 8; p + 12 <= png.size();) {
        const auto* b = reinterpret_cast<const uint8_t*>(png.data() + p);
        const size_t n = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
        out.emplace_back(png.substr(p + 4, 4), png.substr(p + 8, n));
        p += 12 + n;
    }
    return out;
}

// The filter type of every row, from the inflated image data.
std::vector<int> rowFilters(const std::string& png, const PngLayout& l) {
    // The IDAT chunks are pieces of one zlib stream and can be cut anywhere, so they are joined
    // before inflating.
    std::string data;
    for (const auto& [type, body] : chunksOf(png))
        if (type == "IDAT") data += body;
    // An inflated row is one filter byte and then its rowBytes. The filter types are thus found at
    // steps of rowBytes + 1, which the loop at the end uses.
    std::vector<uint8_t> raw((l.rowBytes() + 1) * static_cast<size_t>(l.height));
    uLongf size = static_cast<uLongf>(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                         static_cast<uLong>(data.size())),
              Z_OK);
    std::vector<int> f;
    for (int y = 0; y < l.height; ++y) f.push_back(raw[(l.rowBytes() + 1) * static_cast<size_t>(y)]);
    return f;
}

// The same samples written by the image library's PNG writer (libpng).
std::string libraryPng(const std::filesystem::path& file, const OIIO::ImageSpec& spec, const std::vector<uint8_t>& px) {
    auto out = OIIO::ImageOutput::create("png");
    EXPECT_TRUE(out->open(file.string(), spec));
    const size_t n = px.size() / spec.format.size();
    // The samples are big-endian bytes, but the library expects 16-bit values in the machine's
    // order, so each pair is put together first: 9C and 40 become 40000.
    if (spec.format == OIIO::TypeDesc::UINT16) {
        std::vector<uint16_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint16_t>(px[2 * i] << 8 | px[2 * i + 1]);
        out->write_image(OIIO::TypeDesc::UINT16, v.data());
    } else {
        out->write_image(OIIO::TypeDesc::UINT8, px.data());
    }
    // Closing comes before reading because the writer may still hold unwritten data until then.
    out->close();
    return clitest::readFile(file);
}

// The first four numbers go into a PngLayout in the same order; level is the compression level
// passed to encode.
struct Shape {
    int width, height, channels, bits, level;
};
// One pixel; a few rows; tall enough for several segments (each primed
// with the rows before it); wide 16-bit rows; every colour type.
const Shape kShapes[] = {
    {1, 1, 4, 8, 6},     {7, 3, 1, 8, 6},     {37, 2000, 4, 16, 6}, {301, 900, 3, 8, 1},
    {53, 4100, 2, 8, 9}, {64, 700, 1, 16, 0}, {2000, 150, 4, 8, 6}, {19, 3000, 3, 16, 6},
};

TEST(PngEncode, DecodesToTheSamplesGivenOnAnyNumberOfThreads) {
    clitest::ScratchDir dir;
    for (const Shape& s : kShapes) {
        const PngLayout l{s.width, s.height, s.channels, s.bits};
        const auto px = samples(l);
        // One file is made with three threads and decoded; the one made with a single thread has
        // to equal it byte for byte, so decoding it as well would add nothing.
        const std::string png = encode(l, px, s.level, 3);
        const std::string name = std::to_string(s.width) + "x" + std::to_string(s.height) + "x" +
                                 std::to_string(s.channels) + "@" + std::to_string(s.bits);
        EXPECT_EQ(encode(l, px, s.level, 1), png) << name << ": the bytes depend on the threads";
        clitest::writeFile(dir / (name + ".png"), png);
        EXPECT_EQ(decodeWithLibrary(dir / (name + ".png"), l), px) << name;
    }
}

TEST(PngEncode, ChoosesEveryRowsFilterAsLibpngDoes) {
    clitest::ScratchDir dir;
    std::set<int> seen;
    for (const Shape& s : kShapes) {
        const PngLayout l{s.width, s.height, s.channels, s.bits};
        const auto px = samples(l);
        OIIO::ImageSpec spec(l.width, l.height, l.channels,
                             l.bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16);
        // Without this the library takes the colours as already multiplied by alpha and divides
        // them before writing. Its rows would then hold other samples, and the filters could not
        // be compared.
        spec.attribute("oiio:UnassociatedAlpha", 1);
        const std::string theirs = libraryPng(dir / "libpng.png", spec, px);
        // Level 6 is used for all the shapes here; the level in the table plays no part in this
        // test.
        const auto filters = rowFilters(encode(l, px, 6, 3), l);
        EXPECT_EQ(filters, rowFilters(theirs, l)) << s.width << "x" << s.height;
        seen.insert(filters.begin(), filters.end());
    }
    // PNG defines five filter types, 0 to 4. Agreement with libpng says little about a type that
    // was not chosen, so the images together must bring out all five.
    EXPECT_EQ(seen.size(), 5u) << "the images do not make every filter win somewhere";
}

// Runs a program (no shell); its exit status.
int run(std::vector<std::string> args) {
    // The pointers lead into the strings of args, which is taken by value and lives until the
    // function returns. The list must end with a null pointer, as posix_spawnp finds its end that
    // way.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal gives -1, like one that could not be started, so 0 means that it
    // ran to its end and reported success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ImageMagick decodes the files too: its raw RGBA samples are the file's.
TEST(PngEncode, ImageMagickReadsTheFiles) {
#ifndef VANT_IMAGEMAGICK_CONVERT
    GTEST_SKIP() << "ImageMagick's convert was not found when the tests were configured";
#else
    clitest::ScratchDir dir;
    for (const Shape& s : {Shape{37, 2000, 4, 16, 6}, Shape{301, 900, 3, 8, 1}, Shape{53, 1100, 2, 8, 9}}) {
        const PngLayout l{s.width, s.height, s.channels, s.bits};
        const auto px = samples(l);
        clitest::writeFile(dir / "in.png", encode(l, px, s.level, 3));
        const std::string raw = (dir / "out.raw").string();
        // The raw output is asked for at the file's own depth and with the high byte first, so
        // that it can be compared with the samples byte by byte.
        ASSERT_EQ(run({VANT_IMAGEMAGICK_CONVERT, (dir / "in.png").string(), "-depth", std::to_string(s.bits), "-endian",
                       "MSB", "rgba:" + raw}),
                  0);
        const std::string got = clitest::readFile(raw);
        // Grey spreads over R, G, B; a missing alpha reads as full scale.
        const int step = s.bits / 8;
        std::string want;
        for (size_t p = 0; p < px.size(); p += static_cast<size_t>(s.channels * step)) {
            const auto* q = reinterpret_cast<const char*>(&px[p]);
            // One or two channels mean grey, and an even number means that the last one is alpha.
            // In 8 bits a grey and alpha pixel g, a becomes g, g, g, a, and an RGB pixel r, g, b
            // becomes r, g, b, FF.
            const bool grey = s.channels <= 2, alpha = s.channels % 2 == 0;
            for (int c = 0; c < 3; ++c) want.append(q + (grey ? 0 : c * step), static_cast<size_t>(step));
            if (alpha)
                want.append(q + (s.channels - 1) * step, static_cast<size_t>(step));
            else
                want.append(static_cast<size_t>(step), '\xff');
        }
        // This index serves the failure message; it stops at the end of the shorter string, so
        // files of different lengths can be reported too.
        size_t at = 0;
        while (at < std::min(got.size(), want.size()) && got[at] == want[at]) ++at;
        EXPECT_TRUE(got == want) << "first difference at byte " << at << " of " << want.size() << "/" << got.size()
                                 << ": " << s.width << "x" << s.height << " channels " << s.channels;
    }
#endif
}

// The renderer's PNG writer and the library's, given one description, write
// the same chunks around the image data.
TEST(PngFile, CarriesTheMetadataTheLibrarysWriterWrites) {
    clitest::ScratchDir dir;
    const std::string profile = clitest::readFile("/usr/share/color/icc/ghostscript/srgb.icc");
    struct Case {
        const char* name;
        void (*describe)(OIIO::ImageSpec&);
    };
    // The cases state no expected chunks: what the library writes for the same description is the
    // expectation. That includes the odd inputs, such as a date that is no date or a resolution
    // given for one axis.
    const Case cases[] = {
        {"plain", [](OIIO::ImageSpec&) {}},
        {"sRGB and text",
         [](OIIO::ImageSpec& s) {
             s.attribute("oiio:ColorSpace", "sRGB");
             s.attribute("Artist", "Ann");
             s.attribute("ImageDescription", "a plate");
             s.attribute("DocumentName", "shot 12");
             s.attribute("Software", "vantorelle");
             s.attribute("Custom:Note", "kept");
             s.attribute("DateTime", "2024:05:06 07:08:09");
             s.attribute("Exif:FNumber", 2.8f);  // not a string: not written
             s.attribute("Count", 5);
         }},
        {"linear, resolution in cm",
         [](OIIO::ImageSpec& s) {
             s.attribute("oiio:ColorSpace", "Linear");
             s.attribute("XResolution", 300.0f);
             s.attribute("YResolution", 150.0f);
             s.attribute("ResolutionUnit", "cm");
         }},
        {"gamma, aspect",
         [](OIIO::ImageSpec& s) {
             s.attribute("oiio:ColorSpace", "GammaCorrected2.2");
             s.attribute("PixelAspectRatio", 2.0f);
         }},
        {"resolution in inches, bad date",
         [](OIIO::ImageSpec& s) {
             s.attribute("XResolution", 72.0f);
             s.attribute("ResolutionUnit", "inch");
             s.attribute("DateTime", "yesterday");
         }},
    };
    const refhost::Image image = clitest::patternImage(refhost::Depth::U16, 23, 17);
    for (const Case& c : cases) {
        for (const FilePixel pixel : {FilePixel::U8, FilePixel::U16}) {
            const FileLayout layout = fileLayout(*formatNamed("png"), pixel);
            OIIO::ImageSpec spec(23, 17, 4, fileType(pixel));
            spec.attribute("oiio:UnassociatedAlpha", 1);
            c.describe(spec);
            const auto ours = dir / "ours.png";
            clitest::writeFile(ours, "");
            const PngFileResult r = writePngFile(ours, image, layout, spec, 2, nullptr);
            ASSERT_EQ(r.problem, "") << c.name;
            // The library's writer gets the same samples.
            std::vector<uint8_t> px(static_cast<size_t>(23 * 17 * 4 * (pixel == FilePixel::U8 ? 1 : 2)));
            // Both files come from the same converted rows of one image. The 8-bit buffer holds 23
            // x 17 x 4 = 1564 bytes and the 16-bit one twice that.
            pngRows(image, layout, 0, 17, px.data());
            const std::string theirs = libraryPng(dir / "theirs.png", spec, px);
            auto strip = [](std::vector<std::pair<std::string, std::string>> v) {
                // Image data is left out since two encoders may compress the same pixels to
                // different bytes. The remaining chunks must agree in type, content and order.
                std::erase_if(v, [](const auto& ch) { return ch.first == "IDAT"; });
                return v;
            };
            EXPECT_EQ(strip(chunksOf(clitest::readFile(ours))), strip(chunksOf(theirs))) << c.name;
            // The first 33 bytes are the 8 of the signature and the 25 of the header chunk.
            // Comparing them raw covers the signature and the header's checksum, which chunksOf
            // passes over.
            EXPECT_EQ(clitest::readFile(ours).substr(0, 33), theirs.substr(0, 33))
                << c.name << ": signature and header";
        }
    }
    // This part runs only if the profile file gave any bytes, so a system without it still passes
    // the rest of the test.
    if (!profile.empty()) {  // an ICC profile travels too (compressed, so compared decoded)
        OIIO::ImageSpec spec(23, 17, 4, OIIO::TypeDesc::UINT8);
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(profile.size())),
                       profile.data());
        const auto ours = dir / "icc.png";
        clitest::writeFile(ours, "");
        ASSERT_EQ(writePngFile(ours, image, fileLayout(*formatNamed("png"), FilePixel::U8), spec, 2, nullptr).problem,
                  "");
        auto in = OIIO::ImageInput::open(ours.string());
        ASSERT_TRUE(in);
        const OIIO::ParamValue* p = in->spec().find_attribute("ICCProfile");
        ASSERT_NE(p, nullptr);
        // The length comes from the attribute's type, so a profile cut short or padded fails the
        // comparison just as a changed byte does.
        EXPECT_EQ(std::string(static_cast<const char*>(p->data()), p->type().size()), profile);
    }
}

}  // namespace

namespace {

// Half samples are now rounded by the renderer before the library sees
// them: the rounding must be the library's own, bit for bit, ties and the
// edges of the range included.
TEST(FilePixels, HalfRowsRoundAsTheLibraryRounds) {
    const int width = 1 << 16;
    refhost::Image image(refhost::Depth::F32, width, 1);
    std::vector<float> values;
    uint32_t state = 99;
    for (int i = 0; i < width * 4; ++i) {
        state = state * 1664525u + 1013904223u;
        float v;
        if (i % 3 == 0) {  // exactly between two halves: 1 + (2k + 1) / 2^11 scaled
            // k is the top 10 bits of state, 0 to 1023. Halves between 1 and 2 lie 1/1024 apart,
            // so k = 0 gives 1 + 1/2048, midway between 1 and 1 + 1/1024. Scaling by 2^-24 to 2^15
            // keeps the tie down to 2^-14; below that halves are spaced evenly and the values test
            // the small end of the range.
            v = std::ldexp(1.0f + static_cast<float>(2 * (state >> 22) + 1) / 2048.0f,
                           static_cast<int>(state % 40) - 24);
        } else {
            // The mask keeps the sign and the fraction, and the exponent field is set to 100 to
            // 159, so sizes run from 2^-27 to just under 2^33. That reaches past both ends of the
            // half range without making an infinity or a NaN.
            const uint32_t bits = (state & 0x807fffffu) | ((100u + (state >> 24) % 60u) << 23);
            std::memcpy(&v, &bits, 4);
        }
        values.push_back(v);
    }
    auto* row = image.row<PixelFloat>(0);
    // The image's pixel takes the fourth value first, while values holds it last. The converter
    // has to return the samples in the order of values, so a mix-up of channels would also show as
    // a difference.
    for (int x = 0; x < width; ++x) row[x] = {values[4 * x + 3], values[4 * x], values[4 * x + 1], values[4 * x + 2]};
    const FileLayout layout{FilePixel::Half, 4, false};
    StripConverter strips(image, layout, 3);
    const auto* ours = static_cast<const uint16_t*>(strips.convert(0, 1));
    // What the library makes of the same floats (clamped to the half range as the converter does).
    std::vector<float> clamped(values);
    // 65504 is the largest finite half. Unclamped, a float such as 2^20 would become infinity in
    // the library's result and differ from the converter's for a reason other than rounding.
    for (float& v : clamped) v = std::clamp(v, -65504.0f, 65504.0f);
    std::vector<uint16_t> theirs(clamped.size());
    ASSERT_TRUE(OIIO::convert_pixel_values(OIIO::TypeFloat, clamped.data(), OIIO::TypeHalf, theirs.data(),
                                           static_cast<int>(clamped.size())));
    // Differences are counted and checked once, so a wrong rounding gives one failure with a
    // number instead of up to 262144 of them.
    size_t differ = 0;
    for (size_t i = 0; i < theirs.size(); ++i) differ += ours[i] != theirs[i];
    EXPECT_EQ(differ, 0u);
}

}  // namespace
