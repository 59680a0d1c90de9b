// A rendered output as its file holds it, and the two ways it is compared:
// integer outputs by a hash of their pixels, float outputs pixel by pixel
// against a reference file within a bound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace golden {

enum class Channel { U8, U16, Float };

struct Frame {
    int width = 0, height = 0, channels = 0;
    int originX = 0, originY = 0;  // the data window's corner in the layer (EXR regions)
    Channel channel = Channel::U8;
    std::vector<std::string> names;  // channel names
    std::vector<uint8_t> u8;         // the one of these three that the channel type uses
    std::vector<uint16_t> u16;
    std::vector<float> f32;

    // e.g. "1920x1080x4 uint8"
    std::string shape() const;
};

// Reads the file's own values: integer files as stored (colour not
// multiplied by alpha), half and float files as float. Throws on failure.
Frame readFrame(const std::filesystem::path& file);

// FNV-1a 64 over width, height, channels, bytes per channel (32-bit little
// endian each) and then every channel value, little endian; 16 hex digits.
std::string pixelHash(const Frame& frame);

// The largest difference of two float frames, and where it is.
struct FloatDifference {
    std::string shapeMismatch;  // not empty when the two cannot be compared
    double max = 0;             // infinite where one value is NaN or infinite and the other is not the same
    int x = 0, y = 0;           // layer pixel
    int channel = 0;
    float got = 0, expected = 0;
    size_t beyond = 0;  // values farther apart than the bound
    size_t values = 0;
};
FloatDifference compareFloat(const Frame& got, const Frame& expected, double bound);

// The largest allowed difference of a float output from its reference.
constexpr double kFloatBound = 1e-6;

// "max difference 3.1e-03 at pixel (640, 400) channel G: 0.51 instead of 0.50; 12 of 76800 values beyond 1e-06"
std::string describe(const FloatDifference& d, const Frame& got, double bound);

}  // namespace golden
