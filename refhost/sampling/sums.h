// Sums of alpha and alpha-weighted colour over weighted pixels, the one
// building block of the samplers, the summed-area tables and the downsample.
//
// Colour is straight in the worlds, so every sum holds alpha and alpha ×
// colour with the same weights and the colour is the second over the first:
// a lone pixel with weight 1 gives (a·c)/a, which is c exactly for every
// depth (a product of two floats is exact in double).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "refhost/pixels.h"

namespace refhost {

// Plain (no initialisers) so that a table of them can be allocated without clearing.
struct Sums {
    double a, r, g, b;
};

// What one pixel adds with weight 1: the same numbers addPixel(s, p, 1.0) adds.
template <class P> Sums pixelSums(const P& p) {
    const double a = static_cast<double>(p.alpha);
    return Sums{a, a * static_cast<double>(p.red), a * static_cast<double>(p.green), a * static_cast<double>(p.blue)};
}

template <class P> void addPixel(Sums& s, const P& p, double weight) {
    const double wa = weight * static_cast<double>(p.alpha);
    s.a += wa;
    s.r += wa * static_cast<double>(p.red);
    s.g += wa * static_cast<double>(p.green);
    s.b += wa * static_cast<double>(p.blue);
}

// Writes colour = sums / alpha sum and alpha = alpha sum / coverage. No
// alpha gives transparent black.
template <class P> void storeSums(const Sums& s, double coverage, P* dst) {
    using T = PixelTraits<P>;
    if (!(s.a > 0.0)) {
        *dst = P{};
        return;
    }
    dst->alpha = T::store(s.a / coverage);
    dst->red = T::store(s.r / s.a);
    dst->green = T::store(s.g / s.a);
    dst->blue = T::store(s.b / s.a);
}

// Overlap of [lo, hi] with the unit interval [k, k + 1].
inline double overlap(double lo, double hi, double k) { return std::max(0.0, std::min(hi, k + 1.0) - std::max(lo, k)); }

// Sums over the box [u0, u1] × [v0, v1] (edge coordinates), each pixel
// weighted by its overlap, straight from the pixels.
template <class P> Sums directBoxSums(const EffectWorld& w, double u0, double u1, double v0, double v1) {
    Sums s{};
    const auto i0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(u0)));
    const auto i1 = std::min<int64_t>(w.width, static_cast<int64_t>(std::ceil(u1)));
    const auto j0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(v0)));
    const auto j1 = std::min<int64_t>(w.height, static_cast<int64_t>(std::ceil(v1)));
    for (int64_t j = j0; j < j1; ++j) {
        const double wy = overlap(v0, v1, static_cast<double>(j));
        if (wy == 0.0) continue;
        for (int64_t i = i0; i < i1; ++i) {
            const double wx = overlap(u0, u1, static_cast<double>(i));
            if (wx == 0.0) continue;
            addPixel(s, *pixelAt<P>(w, static_cast<int>(i), static_cast<int>(j)), wx * wy);
        }
    }
    return s;
}

}  // namespace refhost
