// Downloaded files whose header claims a huge image: the loader refuses them
// from the header alone, with a message that says what the limit is and, for
// the pixel limit, how to raise it; a raised limit lets the header through.
// An EXR header is judged before anything is sized from it: the EXR reader
// of old made line buffers from the data window while opening (the
// AddressSanitizer build runs this with allocations over 1 GB forbidden).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "renderer/base/errors.h"
#include "renderer/base/limits.h"
#include "renderer/images/reader.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

namespace {

namespace fs = std::filesystem;

uint32_t crc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xffffffffu;
    for (const uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    putBigEndian(out, crc32(typed));
}

// A PNG of a few dozen bytes whose header says width × height, 8-bit RGBA,
// followed by an empty compressed stream: no pixel data at all.
// The file name carries the case and the process id: ctest runs the cases
// of this table side by side, and three of them claim the same size.
fs::path pngClaiming(const std::string& caseName, uint32_t width, uint32_t height) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    putChunk(file, "IEND", {});
    const fs::path path = fs::temp_directory_path() /
                          ("vant-claims-" + caseName + "-" + std::to_string(::getpid()) + "-" + std::to_string(width) + "x" +
                           std::to_string(height) + ".png");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    return path;
}

void putLittleEndian(std::vector<uint8_t>& out, int32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> shift));
}

void putAttribute(std::vector<uint8_t>& out, const std::string& name, const std::string& type,
                  const std::vector<uint8_t>& value) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), type.begin(), type.end());
    out.push_back(0);
    putLittleEndian(out, static_cast<int32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// A one-part EXR header, four half channels, ZIP compressed, whose data
// window is width × height, followed by no pixel data at all.
fs::path exrClaiming(const std::string& caseName, uint32_t width, uint32_t height) {
    std::vector<uint8_t> file = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    std::vector<uint8_t> channels;
    for (const char* c : {"A", "B", "G", "R"}) {
        channels.push_back(static_cast<uint8_t>(*c));
        channels.push_back(0);
        for (const int32_t v : {1, 0, 1, 1}) putLittleEndian(channels, v);  // half, linear, sampling 1 x 1
    }
    channels.push_back(0);
    putAttribute(file, "channels", "chlist", channels);
    putAttribute(file, "compression", "compression", {3});
    std::vector<uint8_t> window;
    for (const int32_t v : {0, 0, static_cast<int32_t>(width - 1), static_cast<int32_t>(height - 1)})
        putLittleEndian(window, v);
    putAttribute(file, "dataWindow", "box2i", window);
    std::vector<uint8_t> display;
    for (const int32_t v : {0, 0, 1, 1}) putLittleEndian(display, v);
    putAttribute(file, "displayWindow", "box2i", display);
    putAttribute(file, "lineOrder", "lineOrder", {0});
    putAttribute(file, "pixelAspectRatio", "float", {0, 0, 0x80, 0x3f});
    putAttribute(file, "screenWindowCenter", "v2f", {0, 0, 0, 0, 0, 0, 0, 0});
    putAttribute(file, "screenWindowWidth", "float", {0, 0, 0x80, 0x3f});
    file.push_back(0);  // the end of the header
    const fs::path path = fs::temp_directory_path() / ("vant-claims-" + caseName + "-" + std::to_string(::getpid()) + ".exr");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    return path;
}

struct Claim {
    const char* name;
    fs::path (*make)(const std::string& caseName, uint32_t width, uint32_t height);
    uint32_t width, height;
    int64_t limit;
    const char* says;  // empty: the header passes
};

void PrintTo(const Claim& c, std::ostream* os) { *os << c.name; }

class HugeHeaders : public ::testing::TestWithParam<Claim> {};

TEST_P(HugeHeaders, AreJudgedFromTheHeaderAlone) {
    const Claim& c = GetParam();
    const fs::path path = c.make(c.name, c.width, c.height);
    if (*c.says == '\0') {
        const vantorelle::ImageFileInfo info = vantorelle::probeImage(path, c.limit);
        EXPECT_EQ(info.width, static_cast<int>(c.width));
        EXPECT_EQ(info.height, static_cast<int>(c.height));
    } else {
        // Reading, not only probing: the refusal comes before any pixel
        // buffer is made (a buffer of these sizes would take gigabytes).
        const std::string said = refusalOf<vantorelle::Failure>([&] { vantorelle::readImage(path, c.limit); });
        EXPECT_TRUE(mentions(said, c.says));
        EXPECT_TRUE(mentions(said, path.filename().string()));
    }
    fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Claims, HugeHeaders,
    ::testing::Values(
        // 10^10 pixels: beyond the largest side a 16.16 position can address.
        Claim{"side_beyond_16_16", pngClaiming, 100000, 100000, vantorelle::kDefaultMaxImagePixels, "32767"},
        // 4 x 10^8 pixels: within the sides, above the default pixel limit.
        Claim{"above_pixel_limit", pngClaiming, 20000, 20000, vantorelle::kDefaultMaxImagePixels, "--max-image-pixels"},
        Claim{"limit_raised", pngClaiming, 20000, 20000, int64_t{20000} * 20000, ""},
        Claim{"one_pixel_over_raised_limit", pngClaiming, 20000, 20000, int64_t{20000} * 20000 - 1,
              "--max-image-pixels"},
        // A line of 16 million pixels: its ZIP line buffers alone would take
        // about 2 GB.
        Claim{"exr_line_beyond_16_16", exrClaiming, 16252931, 3, vantorelle::kDefaultMaxImagePixels, "32767"},
        Claim{"exr_above_pixel_limit", exrClaiming, 20000, 20000, vantorelle::kDefaultMaxImagePixels,
              "--max-image-pixels"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
