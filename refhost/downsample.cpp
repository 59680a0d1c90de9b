// Layer preparation for a render at 1/N: the box filter that makes the
// render-resolution layer (README.md says what each of its pixels holds).
// The box's area is the part inside the layer, so edges keep their alpha.
#include <algorithm>
#include <limits>
#include <type_traits>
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
    return spanOf(std::max(0.0, c - area / 2 + kCentreToEdge),
                  std::min(static_cast<double>(size), c + area / 2 + kCentreToEdge), size);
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
void boxRow(const EffectWorld& w, const std::vector<Span>& columns, const Span& rows, P* out, int width) {
    for (int j = 0; j < width; ++j) {
        const Span& cols = columns[static_cast<size_t>(j)];
        storeSums(spanSums<P>(w, cols, rows), (cols.hi - cols.lo) * (rows.hi - rows.lo), &out[j]);
    }
}

// Integer depths. Box edges fall on whole or half pixels, so every overlap is
// 1/2 or 1 and every weight wx · wy a multiple of 1/4: each product the double
// sums add is exact, and so is each partial sum while it stays below 2^53
// quarters (exactBoxSums says when). Exact sums do not depend on their order,
// so the same sums are made in integers (each weight doubled per axis),
// columns first over the box's rows, then across; a quarter of them is the
// double sum bit for bit.
struct WholeSums {
    int64_t a, r, g, b;
};

// Each overlap doubled, when all of them are whole numbers so.
bool doubledOverlaps(const Span& span, std::vector<int64_t>& doubled) {
    doubled.clear();
    for (const double o : span.overlaps) {
        const double twice = o * 2;
        if (twice != std::floor(twice)) return false;
        doubled.push_back(static_cast<int64_t>(twice));
    }
    return true;
}

template <class P> bool exactBoxSums(int factorX, int factorY) {
    using Channel = typename PixelTraits<P>::Channel;
    if constexpr (!std::is_integral_v<Channel>) {
        return false;
    } else {
        // At most factor + 2 pixels per axis; each alpha × colour term at most max² in quarters × 4.
        const double maxChannel = std::numeric_limits<Channel>::max();
        const double taps = (factorX + 2.0) * (factorY + 2.0);
        return 4.0 * taps * maxChannel * maxChannel < 0x1p53;
    }
}

template <class P> class WholeBoxRows {
public:
    WholeBoxRows(const EffectWorld& w, const std::vector<Span>& columns, const std::vector<std::vector<int64_t>>& wx)
        : w_(w), columns_(columns), wx_(wx), sums_(static_cast<size_t>(w.width)) {}

    // False (nothing written) when the row's overlaps are not all halves.
    bool row(const Span& rows, P* out, int width) {
        if (!doubledOverlaps(rows, wy_)) return false;
        std::fill(sums_.begin(), sums_.end(), WholeSums{});
        for (size_t jj = 0; jj < wy_.size(); ++jj) {
            const int64_t wy = wy_[jj];
            const P* in = pixelAt<P>(w_, 0, static_cast<int>(rows.first + static_cast<int64_t>(jj)));
            for (size_t i = 0; i < sums_.size(); ++i) {
                const int64_t wa = wy * in[i].alpha;
                WholeSums& s = sums_[i];
                s.a += wa;
                s.r += wa * in[i].red;
                s.g += wa * in[i].green;
                s.b += wa * in[i].blue;
            }
        }
        for (int j = 0; j < width; ++j) {
            const Span& cols = columns_[static_cast<size_t>(j)];
            const std::vector<int64_t>& wx = wx_[static_cast<size_t>(j)];
            const WholeSums* column = sums_.data() + cols.first;
            WholeSums s{};
            for (size_t ii = 0; ii < wx.size(); ++ii) {
                s.a += wx[ii] * column[ii].a;
                s.r += wx[ii] * column[ii].r;
                s.g += wx[ii] * column[ii].g;
                s.b += wx[ii] * column[ii].b;
            }
            const Sums quarter{static_cast<double>(s.a) * 0.25, static_cast<double>(s.r) * 0.25,
                               static_cast<double>(s.g) * 0.25, static_cast<double>(s.b) * 0.25};
            storeSums(quarter, (cols.hi - cols.lo) * (rows.hi - rows.lo), &out[j]);
        }
        return true;
    }

private:
    const EffectWorld& w_;
    const std::vector<Span>& columns_;
    const std::vector<std::vector<int64_t>>& wx_;
    std::vector<WholeSums> sums_;
    std::vector<int64_t> wy_;
};

template <class P> void boxFilter(const Image& src, Image& dst, const std::vector<Span>& columns,
                                  const std::vector<std::vector<int64_t>>* wholeColumns, int ny, int64_t k0,
                                  int64_t k1) {
    const EffectWorld& w = src.world();
    if constexpr (std::is_integral_v<typename PixelTraits<P>::Channel>) {
        if (wholeColumns) {
            WholeBoxRows<P> whole(w, columns, *wholeColumns);
            for (int k = static_cast<int>(k0); k < k1; ++k) {
                const Span rows = boxSpan(k, ny, w.height);
                P* out = dst.row<P>(k);
                if (!whole.row(rows, out, dst.width())) boxRow<P>(w, columns, rows, out, dst.width());
            }
            return;
        }
    }
    for (int k = static_cast<int>(k0); k < k1; ++k)
        boxRow<P>(w, columns, boxSpan(k, ny, w.height), dst.row<P>(k), dst.width());
}

}  // namespace

Image boxDownsample(const Image& src, int factorX, int factorY, WorkerPool* pool) {
    if (factorX < 1 || factorY < 1) throw HostFailure("downsample factors must be 1 or more");
    if (factorX == 1 && factorY == 1) return src;
    Image dst(src.depth(), (src.width() + factorX - 1) / factorX, (src.height() + factorY - 1) / factorY);
    std::vector<Span> columns;
    for (int j = 0; j < dst.width(); ++j) columns.push_back(boxSpan(j, factorX, src.width()));
    visitDepth(src.depth(), [&](auto pixel) {
        using P = decltype(pixel);
        std::vector<std::vector<int64_t>> wholeColumns(columns.size());
        bool whole = exactBoxSums<P>(factorX, factorY);
        for (size_t j = 0; whole && j < columns.size(); ++j) whole = doubledOverlaps(columns[j], wholeColumns[j]);
        parallelRows(pool, dst.height(), [&](int64_t k0, int64_t k1) {
            boxFilter<P>(src, dst, columns, whole ? &wholeColumns : nullptr, factorY, k0, k1);
        });
    });
    return dst;
}

}  // namespace refhost
