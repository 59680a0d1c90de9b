// Per-depth pixel traits of the reference host: full scale, rounding to the
// depth (done here and nowhere else), and reading a pixel of a world.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/host.h"
#include "refhost/refhost.h"

namespace refhost {

template <class P> struct PixelTraits;

template <> struct PixelTraits<Pixel8> {
    using Channel = uint8_t;
    static constexpr double kFullScale = 255.0;
    static constexpr Depth kDepth = Depth::U8;
    static constexpr uint32_t kFormat = kPixelFormatArgb32;
    // Round to nearest, clamped to the channel's range.
    static Channel store(double v) {
        if (!(v > 0.0)) return 0;  // NaN too
        if (v >= kFullScale) return 255;
        // v + 0.5 is positive here, so truncation is the floor.
        return static_cast<Channel>(static_cast<int>(v + 0.5));
    }
};

template <> struct PixelTraits<Pixel16> {
    using Channel = uint16_t;
    static constexpr double kFullScale = 32768.0;
    static constexpr Depth kDepth = Depth::U16;
    static constexpr uint32_t kFormat = kPixelFormatArgb64;
    static Channel store(double v) {
        if (!(v > 0.0)) return 0;
        if (v >= kFullScale) return 32768;
        return static_cast<Channel>(static_cast<int>(v + 0.5));
    }
};

template <> struct PixelTraits<PixelFloat> {
    using Channel = float;
    static constexpr double kFullScale = 1.0;
    static constexpr Depth kDepth = Depth::F32;
    static constexpr uint32_t kFormat = kPixelFormatArgb128;
    // Float keeps values beyond full scale (and below zero) as they are.
    static Channel store(double v) { return static_cast<float>(v); }
};

// A channel value of one depth carried to another depth's scale, rounded by
// the destination's rule.
template <class To, class From>
typename PixelTraits<To>::Channel convertChannel(typename PixelTraits<From>::Channel c) {
    if constexpr (std::is_same_v<To, From>) {
        return c;
    } else {
        const double v = static_cast<double>(c) * (PixelTraits<To>::kFullScale / PixelTraits<From>::kFullScale);
        return PixelTraits<To>::store(v);
    }
}

template <class To, class From> To convertPixel(const From& p) {
    return To{convertChannel<To, From>(p.alpha), convertChannel<To, From>(p.red),
              convertChannel<To, From>(p.green), convertChannel<To, From>(p.blue)};
}

// The pixel format of a world: what the host recorded, or, for a world the
// host did not make, what its deep flag says.
inline uint32_t worldPixelFormat(const EffectWorld& w) {
    if (w.host_pixel_format == kPixelFormatArgb32 || w.host_pixel_format == kPixelFormatArgb64 ||
        w.host_pixel_format == kPixelFormatArgb128)
        return w.host_pixel_format;
    return (w.flags & kWorldFlagDeep) ? kPixelFormatArgb64 : kPixelFormatArgb32;
}

template <class P> const P* pixelAt(const EffectWorld& w, int x, int y) {
    return reinterpret_cast<const P*>(static_cast<const uint8_t*>(w.data) +
                                      static_cast<ptrdiff_t>(y) * w.rowbytes) + x;
}
template <class P> P* pixelAt(EffectWorld& w, int x, int y) {
    return reinterpret_cast<P*>(static_cast<uint8_t*>(w.data) + static_cast<ptrdiff_t>(y) * w.rowbytes) + x;
}

inline Rect intersect(const Rect& a, const Rect& b) {
    return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

}  // namespace refhost
