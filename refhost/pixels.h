// Per-depth pixel traits of the reference host: full scale, rounding to the
// depth (done here and nowhere else), the one switch from a Depth to its
// pixel type, and reading a pixel of a world.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/host.h"
#include "refhost/refhost.h"

namespace refhost {

// Pixel centres sit on integer coordinates, so pixel i covers [i - 0.5, i + 0.5].
// Adding this turns a centre coordinate x into the edge coordinate u = x + 0.5,
// in which pixel i covers [i, i + 1] and a box's pixels are floor(u0)..ceil(u1).
constexpr double kCentreToEdge = 0.5;
constexpr Fixed kCentreToEdge16 = kFixedHalf;  // the same, in 16.16

template <class P> struct PixelTraits;

template <> struct PixelTraits<Pixel8> {
    using Channel = uint8_t;
    static constexpr double kFullScale = kMaxChannel8;
    static constexpr Depth kDepth = Depth::U8;
    static constexpr uint32_t kFormat = kPixelFormatArgb32;
    static constexpr const char* kName = "8";
    static constexpr int32_t kBitsPerChannel = 8;
    // Round to nearest, clamped to the channel's range.
    static Channel store(double v) {
        if (!(v > 0.0)) return 0;  // NaN too
        if (v >= kFullScale) return static_cast<Channel>(kMaxChannel8);
        // v + 0.5 is positive here, so truncation is the floor.
        return static_cast<Channel>(static_cast<int>(v + 0.5));
    }
};

template <> struct PixelTraits<Pixel16> {
    using Channel = uint16_t;
    static constexpr double kFullScale = kMaxChannel16;
    static constexpr Depth kDepth = Depth::U16;
    static constexpr uint32_t kFormat = kPixelFormatArgb64;
    static constexpr const char* kName = "16";
    static constexpr int32_t kBitsPerChannel = 16;
    static Channel store(double v) {
        if (!(v > 0.0)) return 0;
        if (v >= kFullScale) return static_cast<Channel>(kMaxChannel16);
        return static_cast<Channel>(static_cast<int>(v + 0.5));
    }
};

template <> struct PixelTraits<PixelFloat> {
    using Channel = float;
    static constexpr double kFullScale = 1.0;
    static constexpr Depth kDepth = Depth::F32;
    static constexpr uint32_t kFormat = kPixelFormatArgb128;
    static constexpr const char* kName = "float";
    static constexpr int32_t kBitsPerChannel = 32;
    // Float keeps values beyond full scale (and below zero) as they are.
    static Channel store(double v) { return static_cast<float>(v); }
};

// Calls f with a value-initialised pixel of the depth's type and returns what
// it returns: the one place where a Depth becomes a pixel type.
template <class F> auto visitDepth(Depth depth, F&& f) {
    switch (depth) {
        case Depth::U16: return f(Pixel16{});
        case Depth::F32: return f(PixelFloat{});
        case Depth::U8: break;
    }
    return f(Pixel8{});
}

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

// The depth of a world's pixels (worldPixelFormat names one of the three).
inline Depth worldDepth(const EffectWorld& w) { return depthOfFormat(worldPixelFormat(w)).value_or(Depth::U8); }

// A world whose size and pixels a service can use: no negative size, and
// pixels unless it has none to hold.
inline bool worldUsable(const EffectWorld* w) {
    return w && w->width >= 0 && w->height >= 0 && (w->data || w->width == 0 || w->height == 0);
}

inline Rect wholeWorld(const EffectWorld& w) { return Rect{0, 0, w.width, w.height}; }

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
