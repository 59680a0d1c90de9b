// Which float pixels a summed-area table carries. A pixel in the table adds
// its rounding to every box read after it, and a NaN or an infinity makes
// every such box NaN; pixels beyond the bound below are left out of the
// sums, counted in a second table, and the boxes over them are summed
// directly (samplers.cpp), so that each box is what its own pixels make it.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "refhost/pixels.h"
#include "refhost/sampling/sums.h"

namespace refhost {

// The largest |sum| of one float pixel (alpha, or alpha × a colour) that a
// table carries. The rounding it brings into the table's doubles, at most
// 2^-36, is below what the prefix sums of a full-scale picture of a
// megapixel or more already bring (2^-32 and up), so a pixel within it
// disturbs other boxes no more than ordinary picture content does; and
// every finite half value (at most 65504) at alpha 1 or less is within it.
// Integer depths are bounded and always carried.
constexpr double kLargestTableSum = 65536.0;

template <class P> bool carriedByTable(const Sums& one) {
    if constexpr (std::is_same_v<P, PixelFloat>) {
        return (std::abs(one.a) <= kLargestTableSum) & (std::abs(one.r) <= kLargestTableSum) &
               (std::abs(one.g) <= kLargestTableSum) & (std::abs(one.b) <= kLargestTableSum);  // false for NaN
    } else {
        return true;
    }
}

// A quick look, on the side of a row's sums and without a branch, for a
// pixel the table might not carry: a channel beyond 256 (within it, alpha
// and alpha × colour are within kLargestTableSum), an infinity or a NaN.
// Conservative: a row it passes is carried whole; one it fails is summed
// again with carriedByTable. On the channels' bits, two to a 64-bit word: a
// float's magnitude m orders as its bits without the sign, the infinities
// and NaN above every finite value, and m + (2^31 − 1 − L) sets the top bit
// of its half exactly when m > L, without carrying out of it.
struct TableWatch {
    static constexpr float kLargestChannel = 256.0f;
    static constexpr uint64_t kMagnitudes = 0x7fffffff7fffffffu;
    static constexpr uint64_t kTops = 0x8000000080000000u;
    static constexpr uint64_t kBias = (0x7fffffffu - uint64_t{std::bit_cast<uint32_t>(kLargestChannel)}) * 0x100000001u;
    uint64_t over = 0;

    template <class P> void see(const P& p) {
        if constexpr (std::is_same_v<P, PixelFloat>) {
            uint64_t halves[2];
            static_assert(sizeof halves == sizeof p);
            std::memcpy(halves, &p, sizeof halves);
            over |= ((halves[0] & kMagnitudes) + kBias) | ((halves[1] & kMagnitudes) + kBias);
        }
    }
    bool allCarried() const { return (over & kTops) == 0; }
};
static_assert(double{TableWatch::kLargestChannel} * TableWatch::kLargestChannel <= kLargestTableSum);

}  // namespace refhost
