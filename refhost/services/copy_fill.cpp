// The utility callbacks: copy and fill, and the ANSI pow, sqrt and sprintf.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "refhost/pixels.h"
#include "refhost/services/call_context.h"
#include "refhost/services/parallel_rows.h"
#include "refhost/services/tables.h"

namespace refhost {

namespace {

// Rows [j0, j1) of the block; the rows are independent, so any split of
// them over threads gives the same pixels.
template <class To, class From> void copyPixels(const EffectWorld& src, EffectWorld& dst, int64_t sx, int64_t sy,
                                                int64_t dx, int64_t dy, int64_t w, int64_t j0, int64_t j1) {
    for (int64_t j = j0; j < j1; ++j) {
        // Nothing is bounds-checked here: copyWorld has already clipped the block, so sx to sx + w
        // and dx to dx + w lie inside their worlds for each row asked for.
        const From* in = pixelAt<From>(src, static_cast<int>(sx), static_cast<int>(sy + j));
        To* out = pixelAt<To>(dst, static_cast<int>(dx), static_cast<int>(dy + j));
        for (int64_t i = 0; i < w; ++i) out[i] = convertPixel<To, From>(in[i]);
    }
}

// Clips the block, picks the pixel types, then spreads copyPixels over the pool with parallelRows.
// A null rectangle means the whole world. A handle that contextOf turns down is no error here: the
// copy then runs on the calling thread with no injected faults.
HostError copyWorld(EffectHandle effect, EffectWorld* src, EffectWorld* dst, const Rect* srcRect, const Rect* dstRect) {
    CallContext* ctx = contextOf(effect);
    if (const auto code = injectedFault(ctx, FaultSite::Copy)) return *code;
    if (!worldUsable(src) || !worldUsable(dst)) return kErrBadCallbackParam;
    const Rect s = srcRect ? *srcRect : wholeWorld(*src);
    const Rect d = dstRect ? *dstRect : wholeWorld(*dst);
    if (rectIsEmpty(s) || rectIsEmpty(d)) return kErrNone;
    // The copied block is the smaller of the two rectangles, anchored at both
    // top-left corners, then clipped so that it lies inside both worlds.
    const int64_t w = std::min<int64_t>(int64_t{s.right} - s.left, int64_t{d.right} - d.left);
    // The subtraction is done in 64 bits because rectangles come from the caller, and extreme
    // edges could overflow an int.
    const int64_t h = std::min<int64_t>(int64_t{s.bottom} - s.top, int64_t{d.bottom} - d.top);
    // Offsets i and j count from both rectangles' corners, so one clip serves both worlds. With a
    // source 100 wide, a destination 50 wide, s from -10 to 40 and d from 20 to 70, w is 50, i0 is
    // 10 and i1 is min(50, 110, 30) = 30: twenty columns go from source x 0 to destination x 30.
    const int64_t i0 = std::max<int64_t>({0, -int64_t{s.left}, -int64_t{d.left}});
    const int64_t i1 = std::min<int64_t>({w, int64_t{src->width} - s.left, int64_t{dst->width} - d.left});
    const int64_t j0 = std::max<int64_t>({0, -int64_t{s.top}, -int64_t{d.top}});
    const int64_t j1 = std::min<int64_t>({h, int64_t{src->height} - s.top, int64_t{dst->height} - d.top});
    if (i0 >= i1 || j0 >= j1) return kErrNone;

    EffectWorld from = *src;
    Image scratch;
    if (src->data == dst->data) {  // the same pixels: copy through a scratch image
        const Depth depth = worldDepth(*src);
        try {
            // A std::bad_alloc in this block becomes kErrOutOfMemory before any destination pixel
            // has changed.
            faultAllocation(ctx ? ctx->faults : nullptr);
            scratch = Image(depth, src->width, src->height);
        } catch (const std::bad_alloc&) {
            return kErrOutOfMemory;
        }
        // Rows are copied one at a time because the world's row stride can differ from the scratch
        // image's; only the visible pixels of each row are taken.
        for (int y = 0; y < src->height; ++y)
            std::memcpy(scratch.rowData(y),
                        static_cast<const uint8_t*>(src->data) + static_cast<ptrdiff_t>(y) * src->rowbytes,
                        static_cast<size_t>(src->width) * bytesPerPixel(depth));
        from = scratch.world();
    }
    // The nested visits choose one copyPixels instantiation for the pair of depths, so a copy
    // between different depths converts as it goes.
    visitDepth(worldDepth(*src), [&](auto srcPixel) {
        visitDepth(worldDepth(*dst), [&](auto dstPixel) {
            using From = decltype(srcPixel);
            using To = decltype(dstPixel);
            // parallelRows counts from 0, so the clipped start j0 is added to both top edges
            // instead of to the row range.
            parallelRows(ctx ? ctx->pool : nullptr, j1 - j0, [&](int64_t r0, int64_t r1) {
                copyPixels<To, From>(from, *dst, s.left + i0, s.top + j0, d.left + i0, d.top + j0, i1 - i0, r0, r1);
            });
        });
    });
    return kErrNone;
}

// Fills on the calling thread. The rectangle is cut to the world first, so a part outside is
// ignored and a fully outside one succeeds without writing. A null color fills with zero in all
// four channels.
HostError fillWorld(EffectHandle effect, const Pixel8* color, const Rect* rect, EffectWorld* world) {
    if (const auto code = injectedFault(contextOf(effect), FaultSite::Fill)) return *code;
    if (!worldUsable(world)) return kErrBadCallbackParam;
    const Pixel8 c = color ? *color : Pixel8{0, 0, 0, 0};
    const Rect r = intersect(rect ? *rect : wholeWorld(*world), wholeWorld(*world));
    if (rectIsEmpty(r)) return kErrNone;
    visitDepth(worldDepth(*world), [&](auto pixel) {
        using P = decltype(pixel);
        // Converted once to the world's depth, outside the loops, as the value is the same for
        // each pixel.
        const P value = convertPixel<P, Pixel8>(c);
        for (int y = r.top; y < r.bottom; ++y) {
            P* row = pixelAt<P>(*world, 0, y);
            for (int x = r.left; x < r.right; ++x) row[x] = value;
        }
    });
    return kErrNone;
}

double hostPow(double base, double exponent) { return std::pow(base, exponent); }
double hostSqrt(double value) { return std::sqrt(value); }

int hostSprintf(char* buffer, size_t size, const char* format, ...) {
    if (!format) return -1;
    va_list args;
    va_start(args, format);
    // A size of 0 only measures. The result is the full length without the terminator, even when
    // the text is cut: "abcdef" with size 4 stores "abc" and returns 6.
    const int n = std::vsnprintf(size ? buffer : nullptr, size, format, args);
    va_end(args);
    return n;
}

constexpr UtilityCallbacks kUtility{copyWorld, fillWorld, hostPow, hostSqrt, hostSprintf};

}  // namespace

const UtilityCallbacks* utilityCallbacks() { return &kUtility; }

}  // namespace refhost
