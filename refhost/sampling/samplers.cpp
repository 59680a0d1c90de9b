// The sampling suites of the three depths: nearest, sub-pixel (bilinear) and
// area (box mean) samples, all computed in double and alpha-weighted (see
// sums.h). Two 8-bit cases (the sub-pixel sample inside the world, and boxes
// summed directly) sum in integers instead: there the double sums are exact,
// so the integer sums are the same numbers, only cheaper to form.
#include "refhost/sampling/samplers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <type_traits>

#include "refhost/pixels.h"
#include "refhost/sampling/summed_area.h"
#include "refhost/sampling/sums.h"
#include "refhost/services/call_context.h"

namespace refhost {

namespace {

template <class P> bool worldHolds(const EffectWorld* w) {
    return worldUsable(w) && worldPixelFormat(*w) == PixelTraits<P>::kFormat;
}

bool inside(const EffectWorld& w, int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < w.width && y < w.height; }

template <class P> HostError nearestSample(EffectHandle, Fixed x16, Fixed y16, const SampleParams* params, P* dst) {
    if (!params || !dst || !worldHolds<P>(params->src)) return kErrBadCallbackParam;
    const EffectWorld& w = *params->src;
    const auto x = static_cast<int64_t>(std::floor(fixedToDouble(x16) + kCentreToEdge));
    const auto y = static_cast<int64_t>(std::floor(fixedToDouble(y16) + kCentreToEdge));
    *dst = inside(w, x, y) ? *pixelAt<P>(w, static_cast<int>(x), static_cast<int>(y)) : P{};
    return kErrNone;
}

// The 8-bit interior case in integers. With 16-bit fractions every weight
// is an integer w over 2^32, w·alpha fits 40 bits and w·alpha·colour 48, so
// the double sums of the general case are exact and equal these integer sums
// over 2^32: the same quotients, the same rounding, bit for bit.
//
// Where the four taps share one alpha (every opaque region) no division is
// needed: the weights sum to exactly 2^32, so Σwα = α·2^32 and the colour
// quotient Σwαc ÷ Σwα is Σwc ÷ 2^32 exactly (both sums are exact doubles and
// the quotient is representable), and its rounding half up is the shift below.
void bilinear8Interior(const Pixel8* row0, const Pixel8* row1, Fixed x16, Fixed y16, Pixel8* dst) {
    const uint64_t fx = static_cast<uint64_t>(x16 & 0xffff), fy = static_cast<uint64_t>(y16 & 0xffff);
    const uint64_t weights[4] = {(65536 - fx) * (65536 - fy), fx * (65536 - fy), (65536 - fx) * fy, fx * fy};
    const Pixel8* taps[4] = {&row0[0], &row0[1], &row1[0], &row1[1]};
    const uint8_t shared = taps[0]->alpha;
    if (taps[1]->alpha == shared && taps[2]->alpha == shared && taps[3]->alpha == shared) {
        if (shared == 0) {
            *dst = Pixel8{};
            return;
        }
        uint64_t r = 0, g = 0, b = 0;
        for (int k = 0; k < 4; ++k) {
            r += weights[k] * taps[k]->red;
            g += weights[k] * taps[k]->green;
            b += weights[k] * taps[k]->blue;
        }
        constexpr uint64_t kHalf = uint64_t{1} << 31;
        *dst = Pixel8{shared, static_cast<uint8_t>((r + kHalf) >> 32), static_cast<uint8_t>((g + kHalf) >> 32),
                      static_cast<uint8_t>((b + kHalf) >> 32)};
        return;
    }
    uint64_t a = 0, r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; ++k) {
        const uint64_t wa = weights[k] * taps[k]->alpha;
        a += wa;
        r += wa * taps[k]->red;
        g += wa * taps[k]->green;
        b += wa * taps[k]->blue;
    }
    if (a == 0) {
        *dst = Pixel8{};
        return;
    }
    using T = PixelTraits<Pixel8>;
    const double sumA = static_cast<double>(a);
    dst->alpha = static_cast<uint8_t>((a + (uint64_t{1} << 31)) >> 32);  // a ÷ 2^32 rounded; at most 255
    dst->red = T::store(static_cast<double>(r) / sumA);
    dst->green = T::store(static_cast<double>(g) / sumA);
    dst->blue = T::store(static_cast<double>(b) / sumA);
}

// The 16-bit interior case where all four taps are opaque (alpha 32768 =
// 2^15), without division: each weight is an integer n over 2^32 of at most
// 33 bits, so w·2^15·c has at most 49 bits and every product and partial sum
// of the double code (multiples of 2^-17 below 2^31) is exact. The alpha sum
// is then 2^15, the colour quotient Σnc ÷ 2^32 exactly, and its rounding half
// up the shift below. Other alphas leave w·alpha·c inexact: those go the
// double way.
bool bilinear16Opaque(const Pixel16* row0, const Pixel16* row1, Fixed x16, Fixed y16, Pixel16* dst) {
    constexpr uint16_t kOpaque = 32768;
    if (row0[0].alpha != kOpaque || row0[1].alpha != kOpaque || row1[0].alpha != kOpaque || row1[1].alpha != kOpaque)
        return false;
    const uint64_t fx = static_cast<uint64_t>(x16 & 0xffff), fy = static_cast<uint64_t>(y16 & 0xffff);
    const uint64_t weights[4] = {(65536 - fx) * (65536 - fy), fx * (65536 - fy), (65536 - fx) * fy, fx * fy};
    const Pixel16* taps[4] = {&row0[0], &row0[1], &row1[0], &row1[1]};
    uint64_t r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; ++k) {
        r += weights[k] * taps[k]->red;
        g += weights[k] * taps[k]->green;
        b += weights[k] * taps[k]->blue;
    }
    // The store's clamp to full scale, for channels beyond it in the world.
    auto rounded = [](uint64_t sum) {
        return static_cast<uint16_t>(std::min<uint64_t>((sum + (uint64_t{1} << 31)) >> 32, kOpaque));
    };
    *dst = Pixel16{kOpaque, rounded(r), rounded(g), rounded(b)};
    return true;
}

// Bilinear between the four surrounding centres; outside is transparent.
// The position is taken in 16.16 so that the cell and the fractions come
// exactly from its bits: x16 >> 16 is floor(x), the low 16 bits are x - floor(x).
template <class P> void bilinear(const EffectWorld& w, Fixed x16, Fixed y16, P* dst) {
    const int64_t ix = x16 >> 16, iy = y16 >> 16;
    const double fx = static_cast<double>(x16 & 0xffff) / 65536.0, fy = static_cast<double>(y16 & 0xffff) / 65536.0;
    const double wx[2] = {1.0 - fx, fx};
    const double wy[2] = {1.0 - fy, fy};
    Sums s{};
    if (ix >= 0 && iy >= 0 && ix + 1 < w.width && iy + 1 < w.height) {
        // All four taps inside the world (the common case): no per-tap checks.
        const P* rows[2] = {pixelAt<P>(w, static_cast<int>(ix), static_cast<int>(iy)),
                            pixelAt<P>(w, static_cast<int>(ix), static_cast<int>(iy + 1))};
        if constexpr (std::is_same_v<P, Pixel8>) {
            bilinear8Interior(rows[0], rows[1], x16, y16, dst);
            return;
        }
        if constexpr (std::is_same_v<P, Pixel16>) {
            if (bilinear16Opaque(rows[0], rows[1], x16, y16, dst)) return;
        }
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const double weight = wx[i] * wy[j];
                if (weight != 0.0) addPixel(s, rows[j][i], weight);
            }
    } else {
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const double weight = wx[i] * wy[j];
                if (weight == 0.0 || !inside(w, ix + i, iy + j)) continue;
                addPixel(s, *pixelAt<P>(w, static_cast<int>(ix + i), static_cast<int>(iy + j)), weight);
            }
    }
    storeSums(s, 1.0, dst);
}

// A position exactly on a pixel centre returns that pixel unchanged, bit for
// bit, the colour of a transparent pixel included; outside, transparent black.
template <class P> bool copyOnCentre(const EffectWorld& w, Fixed x16, Fixed y16, P* dst) {
    if ((x16 & 0xffff) != 0 || (y16 & 0xffff) != 0) return false;
    const int64_t x = x16 >> 16, y = y16 >> 16;
    *dst = inside(w, x, y) ? *pixelAt<P>(w, static_cast<int>(x), static_cast<int>(y)) : P{};
    return true;
}

// Strong fields read the layer far from where the last sample did, and the
// load waits on memory. Along a row the source moves by a steadily changing
// step, so the position four samples ahead is guessed from the last step and
// its two rows are fetched early; a wrong guess costs only the prefetch.
struct AheadGuess {
    Fixed x = 0, y = 0;
};
thread_local AheadGuess lastSample;

template <class P> void prefetchAhead(const EffectWorld& w, Fixed x16, Fixed y16) {
    constexpr int64_t kAhead = 4;
    const int64_t stepX = int64_t{x16} - lastSample.x, stepY = int64_t{y16} - lastSample.y;
    lastSample = AheadGuess{x16, y16};
    // A step of about a pixel to the right (a weak field) reads memory in
    // order, which the processor already fetches ahead by itself.
    constexpr int64_t kNear = 3 << 15;  // 1.5 pixels
    if (stepY < kNear && stepY > -kNear && stepX < kNear && stepX > -kNear) return;
    const int64_t gx = (int64_t{x16} + kAhead * stepX) >> 16;
    const int64_t gy = (int64_t{y16} + kAhead * stepY) >> 16;
    if (gx < 0 || gy < 0 || gx + 1 >= w.width || gy + 1 >= w.height) return;
    __builtin_prefetch(pixelAt<P>(w, static_cast<int>(gx), static_cast<int>(gy)));
    __builtin_prefetch(pixelAt<P>(w, static_cast<int>(gx), static_cast<int>(gy + 1)));
}

template <class P> HostError subpixelSample(EffectHandle, Fixed x16, Fixed y16, const SampleParams* params, P* dst) {
    if (!params || !dst || !worldHolds<P>(params->src)) return kErrBadCallbackParam;
    prefetchAhead<P>(*params->src, x16, y16);
    if (copyOnCentre(*params->src, x16, y16, dst)) return kErrNone;
    bilinear(*params->src, x16, y16, dst);
    return kErrNone;
}

// Boxes that touch at most this many pixels are summed directly, so small
// boxes (the one-pixel box above all) are exact at every depth.
constexpr int64_t kDirectSumPixels = 16;

// The same sums for an 8-bit box of at most kDirectSumPixels pixels, in
// integers. The box's edges are 16.16 values, so every overlap is an integer
// over 2^16, every weight an integer over 2^32, and with at most 16 pixels of
// weight 1 or less the colour sums stay below 2^52: the double sums of
// directBoxSums are exact and equal these over 2^32, which is what is returned.
Sums directBoxSums8(const EffectWorld& w, Fixed x16, Fixed y16, Fixed rx16, Fixed ry16) {
    // Edge coordinates in 1/65536 of a pixel: pixel i covers [i·65536, (i+1)·65536].
    const int64_t u0 = int64_t{x16} - rx16 + kCentreToEdge16, u1 = int64_t{x16} + rx16 + kCentreToEdge16;
    const int64_t v0 = int64_t{y16} - ry16 + kCentreToEdge16, v1 = int64_t{y16} + ry16 + kCentreToEdge16;
    const int64_t i0 = std::max<int64_t>(0, u0 >> 16), i1 = std::min<int64_t>(w.width, (u1 + 0xffff) >> 16);
    const int64_t j0 = std::max<int64_t>(0, v0 >> 16), j1 = std::min<int64_t>(w.height, (v1 + 0xffff) >> 16);
    if (i0 >= i1 || j0 >= j1) return Sums{};  // wholly outside, or a world without pixels
    auto overlap16 = [](int64_t lo, int64_t hi, int64_t k) {
        return static_cast<uint64_t>(std::max<int64_t>(0, std::min(hi, (k + 1) << 16) - std::max(lo, k << 16)));
    };
    uint64_t a = 0, r = 0, g = 0, b = 0;
    for (int64_t j = j0; j < j1; ++j) {
        const uint64_t wy = overlap16(v0, v1, j);
        const Pixel8* row = pixelAt<Pixel8>(w, 0, static_cast<int>(j));
        for (int64_t i = i0; i < i1; ++i) {
            const Pixel8& p = row[i];
            const uint64_t wa = wy * overlap16(u0, u1, i) * p.alpha;
            a += wa;
            r += wa * p.red;
            g += wa * p.green;
            b += wa * p.blue;
        }
    }
    constexpr double kUnit = 1.0 / 4294967296.0;  // 2^-32, so the products below are exact
    return Sums{static_cast<double>(a) * kUnit, static_cast<double>(r) * kUnit, static_cast<double>(g) * kUnit,
                static_cast<double>(b) * kUnit};
}

template <class P> HostError areaSample(EffectHandle effect, Fixed x16, Fixed y16, const SampleParams* params, P* dst) {
    if (!params || !dst || !worldHolds<P>(params->src)) return kErrBadCallbackParam;
    const EffectWorld& w = *params->src;
    // A one-pixel box on a centre is exactly that pixel.
    if (params->x_radius == kFixedHalf && params->y_radius == kFixedHalf && copyOnCentre(w, x16, y16, dst))
        return kErrNone;
    const double x = fixedToDouble(x16), y = fixedToDouble(y16);
    const double rx = fixedToDouble(params->x_radius), ry = fixedToDouble(params->y_radius);
    if (!(rx > 0.0) || !(ry > 0.0)) {
        // A box without area has no mean: such a block is sampled at the point.
        bilinear(w, x16, y16, dst);
        return kErrNone;
    }
    const double u0 = x - rx + kCentreToEdge, u1 = x + rx + kCentreToEdge;
    const double v0 = y - ry + kCentreToEdge, v1 = y + ry + kCentreToEdge;
    const double coverage = 4.0 * rx * ry;
    const double touched = (std::ceil(u1) - std::floor(u0)) * (std::ceil(v1) - std::floor(v0));
    CallContext* ctx = contextOf(effect);
    Sums s{};
    if constexpr (std::is_same_v<P, Pixel8>) {
        if (touched <= static_cast<double>(kDirectSumPixels)) {
            storeSums(directBoxSums8(w, x16, y16, params->x_radius, params->y_radius), coverage, dst);
            return kErrNone;
        }
    }
    const SummedAreaTable* table = nullptr;
    if (touched > static_cast<double>(kDirectSumPixels) && ctx && w.width > 0 && w.height > 0) {
        try {
            table = &ctx->summedAreas.tableFor(w);
        } catch (const std::bad_alloc&) {
            return kErrOutOfMemory;
        }
    }
    // Small boxes, and a box over a pixel the table does not carry (a NaN, an
    // infinity, a huge value), are summed directly: NaN where NaN is inside.
    if (!table || table->leavesOut(u0, u1, v0, v1)) {
        s = directBoxSums<P>(w, u0, u1, v0, v1);
    } else {
        const SummedAreaTable& t = *table;
        t.prefetch(u1, v1), t.prefetch(u0, v1), t.prefetch(u1, v0), t.prefetch(u0, v0);
        const Sums a = t.integral(u1, v1), b = t.integral(u0, v1), c = t.integral(u1, v0), d = t.integral(u0, v0);
        s = Sums{(a.a - b.a) - (c.a - d.a), (a.r - b.r) - (c.r - d.r), (a.g - b.g) - (c.g - d.g),
                 (a.b - b.b) - (c.b - d.b)};
        if (s.a < 1e-12 * std::max(1.0, std::abs(a.a))) s = Sums{};  // cancellation leftovers of an empty box
    }
    storeSums(s, coverage, dst);
    return kErrNone;
}

constexpr Sampling8Suite1 kSampling8{nearestSample<Pixel8>, subpixelSample<Pixel8>, areaSample<Pixel8>};
constexpr Sampling16Suite1 kSampling16{nearestSample<Pixel16>, subpixelSample<Pixel16>, areaSample<Pixel16>};
constexpr SamplingFloatSuite1 kSamplingFloat{nearestSample<PixelFloat>, subpixelSample<PixelFloat>,
                                             areaSample<PixelFloat>};

constexpr const void* suiteFor(Pixel8) { return &kSampling8; }
constexpr const void* suiteFor(Pixel16) { return &kSampling16; }
constexpr const void* suiteFor(PixelFloat) { return &kSamplingFloat; }

}  // namespace

const void* samplingSuite(Depth depth) {
    return visitDepth(depth, [](auto pixel) { return suiteFor(pixel); });
}

}  // namespace refhost
