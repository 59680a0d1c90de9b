// Row positions: the source positions of a run of pixels of one row, worked
// out together when the host asks for the run's first pixel and then handed
// out one pixel at a time. The host still calls FlowPixel for every pixel and
// FlowPixel still calls the host's sampler once per pixel; only the geometry
// is computed ahead, over a row, four pixels at a time where the processor
// has AVX2. Every double is the one pixelPositions (flow_geometry.h) gives
// for that pixel alone: the same operations in the same order and grouping.
#pragma once

#include <cstdint>
#include <cstring>

#include "render/flow_geometry.h"
#include "render/flow_state.h"

#if defined(__ELF__)
#define VANT_TLS_INITIAL_EXEC __attribute__((tls_model("initial-exec")))
#else
#define VANT_TLS_INITIAL_EXEC
#endif

namespace vant {

constexpr int32_t kRowBlockPixels = 128;

// How a run of positions is computed: one pixel after the other (SSE2
// scalar), or four at a time in AVX2. Both give the same bits.
enum class RowKernel { Scalar, Avx2 };

bool avx2Available();

// Positions of pixels x0 … x0 + count − 1 of row y (count ≤ kRowBlockPixels,
// x0 + count − 1 ≤ INT32_MAX) in 16.16, and when doubles is not null the
// doubles they were made from. The Avx2 kernel must only be asked for where
// avx2Available().
struct RowDoubles {
    double srcX[kRowBlockPixels];
    double srcY[kRowBlockPixels];
    double radiusX[kRowBlockPixels];
    double radiusY[kRowBlockPixels];
};
void rowPositions(RowKernel kernel, const FlowGeometry& g, bool high, int32_t y, int32_t x0, int32_t count,
                  FixedPositions* fixed, RowDoubles* doubles);

// One thread's run of positions, with what it was computed from.
struct RowBlock {
    FlowGeometry key;  // a byte copy of the frame's geometry
    bool high;
    int32_t y;
    int32_t x0;
    int32_t count;
    FixedPositions fixed[kRowBlockPixels];
};

// Equal bytes: the same geometry (padding included, so a copy made with
// memcpy compares equal to its original and a difference can only cost a
// recomputation, never a wrong position).
inline bool sameGeometry(const FlowGeometry& a, const FlowGeometry& b) {
    static_assert(sizeof(FlowGeometry) % sizeof(uint64_t) == 0);
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    uint64_t diff = 0;
    for (size_t i = 0; i < sizeof(FlowGeometry); i += sizeof(uint64_t)) {
        uint64_t wa, wb;
        std::memcpy(&wa, pa + i, sizeof wa);
        std::memcpy(&wb, pb + i, sizeof wb);
        diff |= wa ^ wb;
    }
    return diff == 0;
}

// The calling thread's run of positions. It is a cache, not state that any
// result depends on: an entry is used only for the very geometry bytes,
// quality and row it was computed from (a new frame, even one whose
// FlowState lies at the same address, is compared byte for byte), and
// whatever it holds, the positions handed out are those pixelPositions
// gives. One pointer in the initial-exec model, so that reaching it from a
// loaded module costs one load; the block itself is made on the thread's
// first row and freed when the thread ends.
inline thread_local RowBlock* tlsRowBlock VANT_TLS_INITIAL_EXEC = nullptr;

// Recomputes the calling thread's block for pixel x of row y and the pixels
// after it up to rowEnd; null when no block can be made (then the caller
// computes the pixel alone).
const RowBlock* fillRowBlock(const FlowGeometry& g, int32_t rowEnd, bool high, int32_t x, int32_t y);

inline const RowBlock* rowBlockFor(const FlowGeometry& g, int32_t rowEnd, bool high, int32_t x, int32_t y) {
    const RowBlock* b = tlsRowBlock;
    if (b != nullptr && b->y == y && static_cast<uint64_t>(int64_t{x} - b->x0) < static_cast<uint64_t>(b->count) &&
        b->high == high && sameGeometry(b->key, g))
        return b;
    return fillRowBlock(g, rowEnd, high, x, y);
}

}  // namespace vant
