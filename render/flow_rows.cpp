/*
 * Computes, for a run of pixels on one output row, the source positions and footprint sizes that
 * FlowPixel hands to the host. One kernel goes pixel by pixel through pixelPositions; the other
 * does four pixels at a time with AVX2, in the same grouping because the grouping decides the last
 * bits. The vector kernel passes back to the scalar functions the folds it cannot make and the
 * pixels left over after the last group of four. fillRowBlock picks the kernel, fills a block
 * owned by the calling thread from the requested pixel on, and records the geometry, quality and
 * row it holds.
 */
#include "render/flow_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <new>

namespace vant {
namespace {

// Pixel x0 + i alone, into the run.
void onePixel(const FlowGeometry& g, bool high, int32_t y, int32_t x0, int32_t i, FixedPositions* fixed,
              RowDoubles* doubles) {
    const PixelPositions p = pixelPositions(g, high, x0 + i, y);
    fixed[i] = toFixed(p, high);
    // doubles may be null, as it is from fillRowBlock; then the 16.16 values are the whole result.
    if (doubles != nullptr) {
        doubles->srcX[i] = p.srcX;
        doubles->srcY[i] = p.srcY;
        doubles->radiusX[i] = p.radiusX;
        doubles->radiusY[i] = p.radiusY;
    }
}

void rowScalar(const FlowGeometry& g, bool high, int32_t y, int32_t x0, int32_t count, FixedPositions* fixed,
               RowDoubles* doubles) {
    for (int32_t i = 0; i < count; ++i) onePixel(g, high, y, x0, i, fixed, doubles);
}

// Enables AVX2 for one function and leaves the rest of the file at the build's baseline. A helper
// that uses these intrinsics needs it too, or they cannot be inlined into it.
#define VANT_AVX2 __attribute__((target("avx2")))

// The geometry's numbers in every lane.
struct Lanes {
    __m256d toFullX, toFullY, fromFullX, fromFullY, softening, strength1, strength2;
};

struct Displacement4 {
    __m256d x, y;
};

// forceDisplacement, four pixels at once: the same operations, the same grouping.
VANT_AVX2 inline Displacement4 force4(const Lanes& c, __m256d ux1, __m256d uy1, __m256d ux2, __m256d uy2) {
    const __m256d dx1 = _mm256_mul_pd(ux1, c.toFullX);
    const __m256d dy1 = _mm256_mul_pd(uy1, c.toFullY);
    // softening goes in before dy1 squared, as in the scalar code. Multiply and add stay separate:
    // a fused multiply-add rounds once instead of twice and could change the last bit.
    const __m256d q1 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx1, dx1), c.softening), _mm256_mul_pd(dy1, dy1));
    const __m256d f1 = _mm256_div_pd(c.strength1, q1);

    const __m256d dx2 = _mm256_mul_pd(ux2, c.toFullX);
    const __m256d dy2 = _mm256_mul_pd(uy2, c.toFullY);
    const __m256d q2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx2, dx2), c.softening), _mm256_mul_pd(dy2, dy2));
    const __m256d f2 = _mm256_div_pd(c.strength2, q2);

    return {_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(f1, dx1), c.fromFullX),
                          _mm256_mul_pd(_mm256_mul_pd(f2, dx2), c.fromFullX)),
            _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(f1, dy1), c.fromFullY),
                          _mm256_mul_pd(_mm256_mul_pd(f2, dy2), c.fromFullY))};
}

// -0.0 has just the sign bit set, so the and-not clears the sign and keeps the rest; a NaN stays a
// NaN.
VANT_AVX2 inline __m256d abs4(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

// std::fmax(a, b): a NaN operand gives the other one.
VANT_AVX2 inline __m256d fmax4(__m256d a, __m256d b) {
    // max_pd returns its second operand when either is NaN, so a NaN a already gives b. The blend
    // covers the other case, a NaN b, by taking a.
    return _mm256_blendv_pd(_mm256_max_pd(a, b), a, _mm256_cmp_pd(b, b, _CMP_UNORD_Q));
}

// mirrorCoordinate for four positions, as far as it folds with an int32
// count of periods: the same operations in the same order. handled gets the
// lanes folded here; the others (no band, a position not finite or too many
// periods away) are left to mirrorCoordinate itself.
VANT_AVX2 inline __m256d fold4(__m256d s, __m256d period, __m256d inset, __m256d bound, __m256d& handled) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d positive = _mm256_cmp_pd(period, zero, _CMP_GT_OQ);
    const __m256d first = _mm256_and_pd(positive, _mm256_and_pd(_mm256_cmp_pd(s, zero, _CMP_GE_OQ),
                                                                _mm256_cmp_pd(s, period, _CMP_LT_OQ)));
    const __m256d high = _mm256_sub_pd(bound, inset);

    // Within the first period.
    const __m256d m1 = _mm256_add_pd(s, inset);
    // Rounding in s + inset can pass the upper edge by a last bit, hence the cut to high.
    const __m256d inFirst = _mm256_blendv_pd(m1, high, _mm256_cmp_pd(m1, high, _CMP_GT_OQ));

    // Any other period an int32 counts (a NaN or infinite quotient is not in range).
    const __m256d quotient = _mm256_div_pd(s, period);
    const __m256d inRange =
        _mm256_and_pd(positive, _mm256_and_pd(_mm256_cmp_pd(quotient, _mm256_set1_pd(-2147483649.0), _CMP_GT_OQ),
                                              _mm256_cmp_pd(quotient, _mm256_set1_pd(2147483648.0), _CMP_LT_OQ)));
    // Truncates toward zero, so a small negative s starts with n = 0. With inset 0 and period 100,
    // s = -30 gives n = 0 and r = -30, then r = 70 with k = -1; k is odd, so the result is 100 -
    // 70 = 30.
    const __m128i n = _mm256_cvttpd_epi32(quotient);
    __m256d r = _mm256_sub_pd(s, _mm256_mul_pd(_mm256_cvtepi32_pd(n), period));
    const __m256d negative = _mm256_cmp_pd(r, zero, _CMP_LT_OQ);
    r = _mm256_blendv_pd(r, _mm256_add_pd(r, period), negative);
    // k = n, or n − 1 where the remainder was negative: odd k is odd n flipped.
    const __m128i nOdd = _mm_cmpeq_epi32(_mm_and_si128(n, _mm_set1_epi32(1)), _mm_set1_epi32(1));
    // Sign extension widens the 32-bit all-ones mask to a full 64-bit lane, so it lines up with
    // the double compare mask it is combined with.
    const __m256d kOdd = _mm256_xor_pd(_mm256_castsi256_pd(_mm256_cvtepi32_epi64(nOdd)), negative);
    const __m256d m = _mm256_add_pd(r, inset);
    __m256d folded = _mm256_blendv_pd(m, _mm256_sub_pd(bound, m), kOdd);
    // The scalar code tests the lower edge first. The order makes no difference here, because a
    // positive period means inset does not exceed high.
    folded = _mm256_blendv_pd(folded, high, _mm256_cmp_pd(folded, high, _CMP_GT_OQ));
    folded = _mm256_blendv_pd(folded, inset, _mm256_cmp_pd(folded, inset, _CMP_LT_OQ));

    handled = _mm256_or_pd(first, inRange);
    // Lanes not marked in handled carry meaningless numbers here; the caller must replace them.
    return _mm256_blendv_pd(folded, inFirst, first);
}

// Truncates toward zero like the scalar conversion: 1.5 gives 98304, and -0.00001 gives 0, not -1.
VANT_AVX2 inline __m128i toFixed4(__m256d v) { return _mm256_cvttpd_epi32(_mm256_mul_pd(v, _mm256_set1_pd(65536.0))); }

// Four pixels' 16.16 values, lane by lane into FixedPositions records.
VANT_AVX2 inline void storeFixed4(FixedPositions* to, __m128i x, __m128i y, __m128i rx, __m128i ry) {
    // Two rounds of interleaving turn four columns into four records: first x0 y0 x1 y1 and rx0
    // ry0 rx1 ry1, then x0 y0 rx0 ry0. This is the field order of FixedPositions, which the size
    // check below does not cover.
    const __m128i xy01 = _mm_unpacklo_epi32(x, y);
    const __m128i xy23 = _mm_unpackhi_epi32(x, y);
    const __m128i r01 = _mm_unpacklo_epi32(rx, ry);
    const __m128i r23 = _mm_unpackhi_epi32(rx, ry);
    static_assert(sizeof(FixedPositions) == 16);
    auto* p = reinterpret_cast<__m128i*>(to);
    _mm_storeu_si128(p + 0, _mm_unpacklo_epi64(xy01, r01));
    _mm_storeu_si128(p + 1, _mm_unpackhi_epi64(xy01, r01));
    _mm_storeu_si128(p + 2, _mm_unpacklo_epi64(xy23, r23));
    _mm_storeu_si128(p + 3, _mm_unpackhi_epi64(xy23, r23));
}

// Needs a CPU with AVX2. Writes exactly count entries to fixed, and to the arrays of doubles
// unless that is null.
VANT_AVX2 void rowAvx2(const FlowGeometry& g, bool high, int32_t y, int32_t x0, int32_t count, FixedPositions* fixed,
                       RowDoubles* doubles) {
    const Lanes c{_mm256_set1_pd(g.toFullX),   _mm256_set1_pd(g.toFullY),   _mm256_set1_pd(g.fromFullX),
                  _mm256_set1_pd(g.fromFullY), _mm256_set1_pd(g.softening), _mm256_set1_pd(g.strength1),
                  _mm256_set1_pd(g.strength2)};
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d Y = _mm256_set1_pd(static_cast<double>(y));
    // The row is constant over the run, so the vertical offsets from both knots are worked out
    // once, before the loop.
    const __m256d uy1 = _mm256_sub_pd(Y, _mm256_set1_pd(g.knot1Y));
    const __m256d uy2 = _mm256_sub_pd(Y, _mm256_set1_pd(g.knot2Y));
    const __m256d knot1X = _mm256_set1_pd(g.knot1X);
    const __m256d knot2X = _mm256_set1_pd(g.knot2X);
    const __m256d offsetX = _mm256_set1_pd(static_cast<double>(g.offsetX));
    const __m256d offsetY = _mm256_set1_pd(static_cast<double>(g.offsetY));
    const __m256d maxX = _mm256_set1_pd(static_cast<double>(g.maxX));
    const __m256d maxY = _mm256_set1_pd(static_cast<double>(g.maxY));
    const __m256d scale = _mm256_set1_pd(g.footprintScale);
    const __m256d maxFootprint = _mm256_set1_pd(kMaxFootprint);
    // _mm256_set_pd takes the highest lane first, so lane 0 holds 0.0 and belongs to pixel i.
    const __m256d lane = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    const __m128i half = _mm_set1_epi32(kFixedHalf);

    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Whole numbers below 2^53: the same doubles as converting each x.
        const __m256d X = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(int64_t{x0} + i)), lane);
        const __m256d ux1 = _mm256_sub_pd(X, knot1X);
        const __m256d ux2 = _mm256_sub_pd(X, knot2X);
        const Displacement4 disp = force4(c, ux1, uy1, ux2, uy2);
        __m256d srcX = _mm256_add_pd(_mm256_add_pd(X, disp.x), offsetX);
        __m256d srcY = _mm256_add_pd(_mm256_add_pd(Y, disp.y), offsetY);
        __m256d rX = zero, rY = zero;
        // Stays 0xF when Tile Edges is off: there is nothing to fold, and the displaced positions
        // are final.
        int folded = 0xF;  // lanes whose fold the vector code made

        if (high) {
            const Displacement4 right = force4(c, _mm256_add_pd(ux1, one), uy1, _mm256_add_pd(ux2, one), uy2);
            const Displacement4 down = force4(c, ux1, _mm256_add_pd(uy1, one), ux2, _mm256_add_pd(uy2, one));
            const __m256d stretchX = fmax4(abs4(_mm256_sub_pd(disp.x, right.x)), abs4(_mm256_sub_pd(disp.x, down.x)));
            const __m256d stretchY = fmax4(abs4(_mm256_sub_pd(disp.y, right.y)), abs4(_mm256_sub_pd(disp.y, down.y)));
            // std::fmin(kMaxFootprint, v): a NaN v gives kMaxFootprint, as min_pd(v, …) does.
            rX = _mm256_min_pd(_mm256_mul_pd(stretchX, scale), maxFootprint);
            rY = _mm256_min_pd(_mm256_mul_pd(stretchY, scale), maxFootprint);
            // A negative footprintScale gives negative sizes. They must become 0 before the fold,
            // which uses them as its inset.
            rX = _mm256_blendv_pd(rX, zero, _mm256_cmp_pd(rX, zero, _CMP_LT_OQ));
            rY = _mm256_blendv_pd(rY, zero, _mm256_cmp_pd(rY, zero, _CMP_LT_OQ));
        }
        // Kept because a lane redone below must fold from the displaced position, not from what
        // fold4 left in it.
        const __m256d unfoldedX = srcX, unfoldedY = srcY;
        if (g.tileEdges) {
            __m256d maskX, maskY;
            // The period differs by lane, since the footprint narrows the band. With maxX = 100
            // and rX = 64 it is -28, so the lane is left unhandled and mirrorCoordinate later puts
            // it at 50.
            srcX = fold4(srcX, _mm256_sub_pd(maxX, _mm256_add_pd(rX, rX)), rX, maxX, maskX);
            srcY = fold4(srcY, _mm256_sub_pd(maxY, _mm256_add_pd(rY, rY)), rY, maxY, maskY);
            // A lane counts as done when both axes were folded; if one was not, both are redone.
            folded = _mm256_movemask_pd(_mm256_and_pd(maskX, maskY));
        }

        // The radii are final here, but positions of unhandled lanes are provisional until the
        // loop below overwrites them.
        if (doubles != nullptr) {
            _mm256_storeu_pd(doubles->srcX + i, srcX);
            _mm256_storeu_pd(doubles->srcY + i, srcY);
            _mm256_storeu_pd(doubles->radiusX + i, rX);
            _mm256_storeu_pd(doubles->radiusY + i, rY);
        }
        // rX lies between 0 and 64, so the product is at most 4194304 and fits an int32 easily.
        // Draft quality stores 0, without the half pixel.
        const __m128i radiusX = high ? _mm_add_epi32(half, toFixed4(rX)) : _mm_setzero_si128();
        const __m128i radiusY = high ? _mm_add_epi32(half, toFixed4(rY)) : _mm_setzero_si128();
        // cvttpd gives the most negative int32 for NaN and out-of-range
        // values, as truncToInt32 does.
        storeFixed4(fixed + i, toFixed4(srcX), toFixed4(srcY), radiusX, radiusY);

        if (folded != 0xF) {
            // The other lanes fold through mirrorCoordinate itself, from the
            // same doubles pixelPositions hands it.
            alignas(32) double ux[4], uy[4], rx[4], ry[4];
            _mm256_store_pd(ux, unfoldedX);
            _mm256_store_pd(uy, unfoldedY);
            _mm256_store_pd(rx, rX);
            _mm256_store_pd(ry, rY);
            const double bx = static_cast<double>(g.maxX), by = static_cast<double>(g.maxY);
            for (int32_t l = 0; l < 4; ++l) {
                // Bit l of the mask stands for pixel i + l: a mask of 1011 in binary redoes lane 2
                // alone.
                if ((folded >> l) & 1) continue;
                const PixelPositions p{mirrorCoordinate(ux[l], bx - (rx[l] + rx[l]), rx[l], bx),
                                       mirrorCoordinate(uy[l], by - (ry[l] + ry[l]), ry[l], by), rx[l], ry[l]};
                fixed[i + l] = toFixed(p, high);
                if (doubles != nullptr) {
                    doubles->srcX[i + l] = p.srcX;
                    doubles->srcY[i + l] = p.srcY;
                }
            }
        }
    }
    // Takes the last count % 4 pixels: with count = 10 the loop above does 0 to 7 and this does 8
    // and 9.
    for (; i < count; ++i) onePixel(g, high, y, x0, i, fixed, doubles);
}

// Frees the thread's block when the thread ends.
struct RowBlockOwner {
    // Also clears the pointer, so code that runs later in the thread's exit does not find a freed
    // block.
    ~RowBlockOwner() {
        delete tlsRowBlock;
        tlsRowBlock = nullptr;
    }
};

}  // namespace

// The init call fills the CPU data that the query reads, and may be repeated.
bool avx2Available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Does not check the CPU itself: pass RowKernel::Avx2 only after avx2Available() has returned
// true.
void rowPositions(RowKernel kernel, const FlowGeometry& g, bool high, int32_t y, int32_t x0, int32_t count,
                  FixedPositions* fixed, RowDoubles* doubles) {
    if (kernel == RowKernel::Avx2)
        rowAvx2(g, high, y, x0, count, fixed, doubles);
    else
        rowScalar(g, high, y, x0, count, fixed, doubles);
}

// Overwrites the thread's block and returns it, or null if it could not be allocated. The contents
// hold until the next call on the same thread.
const RowBlock* fillRowBlock(const FlowGeometry& g, int32_t rowEnd, bool high, int32_t x, int32_t y) {
    RowBlock* b = tlsRowBlock;
    if (b == nullptr) {
        static thread_local RowBlockOwner owner;  // registers the thread's clean-up
        (void)owner;
        // A failed allocation gives null instead of an exception; tlsRowBlock stays null, so the
        // next call tries again.
        b = new (std::nothrow) RowBlock;
        if (b == nullptr) return nullptr;
        tlsRowBlock = b;
    }
    // These bytes, with high, y and x0, identify what the block holds. A new input to
    // pixelPositions must be recorded here too, or stale positions could pass for current ones.
    std::memcpy(static_cast<void*>(&b->key), &g, sizeof g);
    b->high = high;
    b->y = y;
    // The block starts at the requested pixel, so its result is at index 0; FlowPixel indexes with
    // x - x0.
    b->x0 = x;
    // From x to the end of the iterated row; a column past it gets a block of one.
    b->count = static_cast<int32_t>(std::clamp<int64_t>(int64_t{rowEnd} - x, 1, kRowBlockPixels));
    rowPositions(avx2Available() ? RowKernel::Avx2 : RowKernel::Scalar, g, high, y, x, b->count, b->fixed, nullptr);
    return b;
}

}  // namespace vant
