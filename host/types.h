// Basic value types shared by the host and every effect: error codes, 16.16
// fixed point, rectangles, rationals, pixels and four-character codes.
// Everything here is standard layout so that a module built by one compiler
// can be driven by a host built by another.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Every host callback and every effect command returns one of these.
typedef int32_t HostError;

// Opaque per-instance handle that the host hands the effect and wants back
// as the first argument of most callbacks.
typedef void* EffectHandle;

// 16.16 signed fixed point: 65536 == 1.0.
typedef int32_t Fixed;

// Rectangle in pixels; right and bottom are exclusive.
struct Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// A signed numerator over an unsigned denominator (downsample factors,
// pixel aspect ratio).
struct RationalScale {
    int32_t num;
    uint32_t den;
};

// Pixels are stored alpha first. Colour is straight (not premultiplied).
struct Pixel8 {
    uint8_t alpha, red, green, blue;
};
struct Pixel16 {  // full scale is 32768
    uint16_t alpha, red, green, blue;
};
struct PixelFloat {  // full scale is 1.0; larger values are kept
    float alpha, red, green, blue;
};

}  // extern "C"

// Error codes of the host.
constexpr HostError kErrNone = 0;
constexpr HostError kErrInterruptCancel = 1;  // the user interrupted the render
constexpr HostError kErrOutOfMemory = 4;
constexpr HostError kErrInternalStructDamaged = 512;
constexpr HostError kErrBadCallbackParam = 516;

// Full-scale channel values per depth.
constexpr uint32_t kMaxChannel8 = 255;
constexpr uint32_t kMaxChannel16 = 32768;

// 16.16 helpers.
constexpr Fixed kFixedOne = 0x10000;
constexpr Fixed kFixedHalf = 0x8000;
constexpr double fixedToDouble(Fixed f) { return static_cast<double>(f) / 65536.0; }
constexpr Fixed intToFixed(int32_t i) { return static_cast<Fixed>(static_cast<uint32_t>(i) << 16); }

constexpr bool rectIsEmpty(const Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Pixel-format codes: the memory bytes spell the four characters, so the
// first character is the least significant byte.
constexpr uint32_t pixelFormatCode(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr uint32_t kPixelFormatArgb32 = pixelFormatCode('a', 'r', 'g', 'b');    // 8 bits
constexpr uint32_t kPixelFormatArgb64 = pixelFormatCode('k', 'x', '1', '6');    // 16 bits
constexpr uint32_t kPixelFormatArgb128 = pixelFormatCode('k', 'x', '3', '2');   // float
constexpr uint32_t kPixelFormatInvalid = pixelFormatCode('b', 'a', 'd', 'f');  // none yet
static_assert(kPixelFormatArgb32 == 0x62677261u);
static_assert(kPixelFormatInvalid == 0x66646162u);

// Codes of the registration data: the first character is the most
// significant byte (the opposite of the pixel formats).
constexpr uint32_t registrationCode(char a, char b, char c, char d) {
    return pixelFormatCode(d, c, b, a);
}
constexpr uint32_t kKindEffect = registrationCode('e', 'F', 'K', 'T');
static_assert(kKindEffect == 0x65464B54u);
