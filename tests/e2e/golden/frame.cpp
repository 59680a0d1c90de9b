/*
 * Reads a rendered image through OpenImageIO into a Frame and supplies two ways to judge it: a
 * hash over dimensions and values, and a value-by-value comparison of float frames. readFrame
 * fills one of the three value vectors, chosen by the file's channel type, and the hash and the
 * comparison go by that choice. compareFloat only collects numbers; describe turns them into text
 * and needs the same rendered frame again for its channel names.
 */
#include "tests/e2e/golden/frame.h"

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace golden {
namespace {

// These words end Frame::shape(), which is stored in pins and compared as text, so changing one
// makes existing pins mismatch.
const char* channelName(Channel c) {
    switch (c) {
        case Channel::U8: return "uint8";
        case Channel::U16: return "uint16";
        case Channel::Float: return "float";
    }
    return "?";
}

// The multiplication wraps modulo 2^64, as FNV requires. Shifting out the lowest byte first keeps
// the hash independent of the machine's byte order: le(0x0102, 2) hashes 02, then 01.
struct Fnv1a64 {
    uint64_t h = 14695981039346656037ull;
    void byte(uint8_t b) { h = (h ^ b) * 1099511628211ull; }
    void le(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
};

// Two values the same where both are NaN, or both the same infinity.
double difference(float a, float b) {
    // Without this test the subtraction would give NaN, every > in compareFloat would be false,
    // and a NaN on one side would pass unnoticed.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0.0 : INFINITY;
    // Equal infinities would subtract to NaN, so == settles them; +inf against -inf or a finite
    // number counts as infinitely far apart.
    if (std::isinf(a) || std::isinf(b)) return a == b ? 0.0 : INFINITY;
    return std::abs(static_cast<double>(a) - static_cast<double>(b));
}

}  // namespace

std::string Frame::shape() const {
    return std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(channels) + " " +
           channelName(channel);
}

Frame readFrame(const std::filesystem::path& file) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);  // PNG colour as stored, not multiplied by alpha on reading
    auto in = OIIO::ImageInput::open(file.string(), &config);
    if (!in) throw std::runtime_error("cannot read " + file.string() + ": " + OIIO::geterror());
    const OIIO::ImageSpec& spec = in->spec();
    Frame frame;
    frame.width = spec.width, frame.height = spec.height, frame.channels = spec.nchannels;
    frame.originX = spec.x, frame.originY = spec.y;
    frame.names = spec.channelnames;
    // Widened before multiplying, so the product of a large image is not computed in int.
    const size_t count = static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height) * spec.nchannels;
    bool ok = false;
    switch (spec.format.basetype) {
        case OIIO::TypeDesc::UINT8:
            frame.channel = Channel::U8;
            frame.u8.resize(count);
            ok = in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, frame.u8.data());
            break;
        case OIIO::TypeDesc::UINT16:
            frame.channel = Channel::U16;
            frame.u16.resize(count);
            ok = in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT16, frame.u16.data());
            break;
        case OIIO::TypeDesc::HALF:
        case OIIO::TypeDesc::FLOAT:
            // Half values are widened to float on reading, so both kinds of file report "float" in
            // shape().
            frame.channel = Channel::Float;
            frame.f32.resize(count);
            ok = in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, frame.f32.data());
            break;
        default:
            throw std::runtime_error(file.string() + ": channels of type " + spec.format.c_str() +
                                     ", neither 8-bit, 16-bit nor float");
    }
    if (!ok) throw std::runtime_error("cannot read " + file.string() + ": " + in->geterror());
    return frame;
}

std::string pixelHash(const Frame& frame) {
    Fnv1a64 h;
    const int bytes = frame.channel == Channel::U8 ? 1 : frame.channel == Channel::U16 ? 2 : 4;
    // With the dimensions hashed first, a 2x3 and a 3x2 frame holding the same values get
    // different hashes.
    for (int v : {frame.width, frame.height, frame.channels, bytes}) h.le(static_cast<uint32_t>(v), 4);
    for (uint8_t v : frame.u8) h.byte(v);
    for (uint16_t v : frame.u16) h.le(v, 2);
    for (float v : frame.f32) {
        // The bit pattern is hashed, not the number, so 0.0 and -0.0 count as different here.
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        h.le(bits, 4);
    }
    // Sixteen digits and the terminating zero; the padding keeps leading zeros, since hashes are
    // compared as text.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h.h));
    return hex;
}

FloatDifference compareFloat(const Frame& got, const Frame& expected, double bound) {
    FloatDifference d;
    auto placement = [](const Frame& f) {
        return f.shape() + " at (" + std::to_string(f.originX) + ", " + std::to_string(f.originY) + ")";
    };
    // Equal dimensions give frames from readFrame equally long f32 vectors, which lets the loop
    // below index both with one i.
    if (got.channel != Channel::Float || expected.channel != Channel::Float || got.width != expected.width ||
        got.height != expected.height || got.channels != expected.channels || got.originX != expected.originX ||
        got.originY != expected.originY || got.names != expected.names) {
        d.shapeMismatch = placement(got) + " instead of " + placement(expected);
        return d;
    }
    d.values = got.f32.size();
    for (size_t i = 0; i < got.f32.size(); ++i) {
        const double diff = difference(got.f32[i], expected.f32[i]);
        if (diff > bound) ++d.beyond;
        // Strictly greater, so the first of several equal maxima is reported, and identical frames
        // leave the position at its defaults.
        if (diff > d.max) {
            // Values are interleaved by channel, row after row. With width 4 and 3 channels, i =
            // 17 is pixel 5, so x = 1, y = 1, channel 2, before the origin is added.
            const size_t pixel = i / static_cast<size_t>(got.channels);
            d.max = diff;
            d.x = got.originX + static_cast<int>(pixel % static_cast<size_t>(got.width));
            d.y = got.originY + static_cast<int>(pixel / static_cast<size_t>(got.width));
            d.channel = static_cast<int>(i % static_cast<size_t>(got.channels));
            d.got = got.f32[i], d.expected = expected.f32[i];
        }
    }
    return d;
}

std::string describe(const FloatDifference& d, const Frame& got, double bound) {
    if (!d.shapeMismatch.empty()) return d.shapeMismatch;
    // Falls back to the channel's index when the file gave no name for it.
    const std::string channel =
        d.channel < static_cast<int>(got.names.size()) ? got.names[d.channel] : std::to_string(d.channel);
    char text[256];
    std::snprintf(text, sizeof text,
                  "max difference %.3g at pixel (%d, %d) channel %s: %.9g instead of %.9g; %zu of %zu values beyond %g",
                  d.max, d.x, d.y, channel.c_str(), d.got, d.expected, d.beyond, d.values, bound);
    return text;
}

}  // namespace golden
