// Layer preparation for a render at 1/N: the box filter that makes the
// render-resolution layer (README.md says what each of its pixels holds).
// The box's area is the part inside the layer, so edges keep their alpha.
#include <vector>

#include "refhost/pixels.h"
#include "refhost/refhost.h"
#include "refhost/sampling/sums.h"
#include "refhost/services/parallel_rows.h"

namespace refhost {

namespace {

// The pixels one box edge pair [lo, hi] touches in one direction and its
// overlap with each, in the order and by the expressions of directBoxSums:
// the same for every row (columns) or every column (rows) of the output, so
// made once instead of per pixel.
struct Span {
    double lo = 0, hi = 0;
    int64_t first = 0;
    std::vector<double> overlaps;
};

Span spanOf(double lo, double hi, int64_t size) {
    Span span{lo, hi, std::max<int64_t>(0, static_cast<int64_t>(std::floor(lo))), {}};
    const auto last = std::min<int64_t>(size, static_cast<int64_t>(std::ceil(hi)));
    for (int64_t i = span.first; i < last; ++i) span.overlaps.push_back(overlap(lo, hi, static_cast<double>(i)));
    return span;
}

// Output pixel k's box along one axis of the layer: centred on k·n, n wide, inside [0, size].
Span boxSpan(int k, int n, int64_t size) {
    const double area = n, c = static_cast<double>(k) * area;
    return spanOf(std::max(0.0, c - area / 2 + kCentreToEdge), std::min<double>(size, c + area / 2 + kCentreToEdge),
                  size);
}

// directBoxSums over the two spans: the same weights (wx · wy) added in the
// same order, so the same sums bit for bit.
template <class P> Sums spanSums(const EffectWorld& w, const Span& cols, const Span& rows) {
    Sums s{};
    for (size_t jj = 0; jj < rows.overlaps.size(); ++jj) {
        const double wy = rows.overlaps[jj];
        if (wy == 0.0) continue;
        const P* row = pixelAt<P>(w, 0, static_cast<int>(rows.first + static_cast<int64_t>(jj)));
        for (size_t ii = 0; ii < cols.overlaps.size(); ++ii) {
            const double wx = cols.overlaps[ii];
            if (wx == 0.0) continue;
            addPixel(s, row[cols.first + static_cast<int64_t>(ii)], wx * wy);
        }
    }
    return s;
}

template <class P>
void boxFilter(const Image& src, Image& dst, const std::vector<Span>& columns, int ny, int64_t k0, int64_t k1) {
    const EffectWorld& w = src.world();
    for (int k = static_cast<int>(k0); k < k1; ++k) {
        const Span rows = boxSpan(k, ny, w.height);
        P* out = dst.row<P>(k);
        for (int j = 0; j < dst.width(); ++j) {
            const Span& cols = columns[static_cast<size_t>(j)];
            storeSums(spanSums<P>(w, cols, rows), (cols.hi - cols.lo) * (rows.hi - rows.lo), &out[j]);
        }
    }
}

}  // namespace

Image boxDownsample(const Image& src, int factorX, int factorY, WorkerPool* pool) {
    if (factorX < 1 || factorY < 1) throw HostFailure("downsample factors must be 1 or more");
    if (factorX == 1 && factorY == 1) return src;
    Image dst(src.depth(), (src.width() + factorX - 1) / factorX, (src.height() + factorY - 1) / factorY);
    std::vector<Span> columns;
    for (int j = 0; j < dst.width(); ++j) columns.push_back(boxSpan(j, factorX, src.width()));
    visitDepth(src.depth(), [&](auto pixel) {
        parallelRows(pool, dst.height(), [&](int64_t k0, int64_t k1) {
            boxFilter<decltype(pixel)>(src, dst, columns, factorY, k0, k1);
        });
    });
    return dst;
}

}  // namespace refhost
