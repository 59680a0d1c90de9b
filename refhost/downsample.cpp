// Layer preparation for a render at 1/N: the box filter that makes the
// render-resolution layer (README.md says what each of its pixels holds).
// The box's area is the part inside the layer, so edges keep their alpha.
#include "refhost/pixels.h"
#include "refhost/refhost.h"
#include "refhost/sampling/sums.h"
#include "refhost/services/parallel_rows.h"

namespace refhost {

namespace {

template <class P> void boxFilter(const Image& src, Image& dst, int nx, int ny, int64_t k0, int64_t k1) {
    const EffectWorld& w = src.world();
    const double areaX = nx, areaY = ny;
    for (int k = static_cast<int>(k0); k < k1; ++k) {
        const double cy = static_cast<double>(k) * areaY;
        const double v0 = std::max(0.0, cy - areaY / 2 + kCentreToEdge);
        const double v1 = std::min<double>(w.height, cy + areaY / 2 + kCentreToEdge);
        P* out = dst.row<P>(k);
        for (int j = 0; j < dst.width(); ++j) {
            const double cx = static_cast<double>(j) * areaX;
            const double u0 = std::max(0.0, cx - areaX / 2 + kCentreToEdge);
            const double u1 = std::min<double>(w.width, cx + areaX / 2 + kCentreToEdge);
            const Sums s = directBoxSums<P>(w, u0, u1, v0, v1);
            storeSums(s, (u1 - u0) * (v1 - v0), &out[j]);
        }
    }
}

}  // namespace

Image boxDownsample(const Image& src, int factorX, int factorY, WorkerPool* pool) {
    if (factorX < 1 || factorY < 1) throw HostFailure("downsample factors must be 1 or more");
    if (factorX == 1 && factorY == 1) return src;
    Image dst(src.depth(), (src.width() + factorX - 1) / factorX, (src.height() + factorY - 1) / factorY);
    visitDepth(src.depth(), [&](auto pixel) {
        parallelRows(pool, dst.height(), [&](int64_t k0, int64_t k1) {
            boxFilter<decltype(pixel)>(src, dst, factorX, factorY, k0, k1);
        });
    });
    return dst;
}

}  // namespace refhost
