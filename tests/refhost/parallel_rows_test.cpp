// The host's per-frame passes shared over a worker pool: every row made
// once, and the same pixels as on one thread, at every depth, at sizes that
// do not divide into the chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "refhost/sampling/sums.h"
#include "refhost/services.h"
#include "refhost/services/parallel_rows.h"
#include "refhost/services/worker_pool.h"
#include "tests/refhost/support.h"

using namespace refhost;

namespace {

TEST(ParallelRows, EveryRowExactlyOnce) {
    WorkerPool pool(6);
    for (int64_t count : {1, 2, 5, 23, 24, 25, 1000, 4099}) {
        std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
        parallelRows(&pool, count, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) seen[static_cast<size_t>(y)].fetch_add(1);
        });
        for (int64_t y = 0; y < count; ++y) ASSERT_EQ(seen[static_cast<size_t>(y)].load(), 1) << count << " row " << y;
    }
}

TEST(ParallelRows, DownsampleAndConversionMatchOneThread) {
    WorkerPool pool(5);
    for (Depth from : {Depth::U8, Depth::U16, Depth::F32}) {
        const Image layer = testsupport::patternImage(from, 301, 203, 12);
        for (Depth to : {Depth::U8, Depth::U16, Depth::F32}) {
            EXPECT_TRUE(convertDepth(layer, to, &pool).samePixels(convertDepth(layer, to)))
                << depthName(from) << " to " << depthName(to);
        }
        for (auto [nx, ny] : {std::pair{2, 2}, std::pair{3, 1}, std::pair{4, 4}, std::pair{7, 5}}) {
            EXPECT_TRUE(boxDownsample(layer, nx, ny, &pool).samePixels(boxDownsample(layer, nx, ny)))
                << depthName(from) << " at 1/" << nx << " x 1/" << ny;
        }
    }
}

// Every channel of every pixel drawn from the whole range of its type (16-bit
// beyond its full scale of 32768 too): the largest sums an integer box can make.
template <class P> Image fullRangeImage(Depth depth, int width, int height) {
    testsupport::Lcg rng{7};
    Image img(depth, width, height);
    using Channel = typename PixelTraits<P>::Channel;
    const auto draw = [&] {
        return static_cast<Channel>(rng.next() % (uint32_t{std::numeric_limits<Channel>::max()} + 1));
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            P& p = img.row<P>(y)[x];
            p.alpha = (x + y) % 5 == 0 ? std::numeric_limits<Channel>::max() : draw();
            p.red = draw(), p.green = draw(),
            p.blue = (x * 3 + y) % 7 == 0 ? std::numeric_limits<Channel>::max() : draw();
        }
    return img;
}

// The box filter of a render at 1/N against the per-pixel direct box sums it
// is made to equal, bit for bit, at every depth: soft and zero alpha, float
// values beyond full scale, integer channels over their whole range, sizes
// that do not divide by N.
template <class P> void expectDownsampleAsDirectSums(Depth depth, Image layer) {
    testsupport::Lcg rng{31};
    if constexpr (std::is_same_v<P, PixelFloat>)
        for (int y = 0; y < layer.height(); y += 3) layer.row<P>(y)[rng.next() % 37].red = 3.5f;
    const EffectWorld& w = layer.world();
    for (auto [nx, ny] : {std::pair{2, 2}, std::pair{3, 1}, std::pair{4, 5}, std::pair{8, 8}, std::pair{37, 2}}) {
        const Image got = boxDownsample(layer, nx, ny);
        for (int k = 0; k < got.height(); ++k)
            for (int j = 0; j < got.width(); ++j) {
                const double cx = static_cast<double>(j) * nx, cy = static_cast<double>(k) * ny;
                const double u0 = std::max(0.0, cx - nx / 2.0 + kCentreToEdge);
                const double u1 = std::min<double>(w.width, cx + nx / 2.0 + kCentreToEdge);
                const double v0 = std::max(0.0, cy - ny / 2.0 + kCentreToEdge);
                const double v1 = std::min<double>(w.height, cy + ny / 2.0 + kCentreToEdge);
                P expected{};
                storeSums(directBoxSums<P>(w, u0, u1, v0, v1), (u1 - u0) * (v1 - v0), &expected);
                ASSERT_EQ(std::memcmp(&got.row<P>(k)[j], &expected, sizeof(P)), 0)
                    << depthName(depth) << " at 1/" << nx << " x 1/" << ny << ", pixel " << j << "," << k;
            }
    }
}

TEST(BoxDownsample, EqualsTheDirectBoxSumsOfEachPixel) {
    expectDownsampleAsDirectSums<Pixel8>(Depth::U8, testsupport::patternImage(Depth::U8, 37, 29, 4));
    expectDownsampleAsDirectSums<Pixel16>(Depth::U16, testsupport::patternImage(Depth::U16, 37, 29, 4));
    expectDownsampleAsDirectSums<PixelFloat>(Depth::F32, testsupport::patternImage(Depth::F32, 37, 29, 4));
    expectDownsampleAsDirectSums<Pixel8>(Depth::U8, fullRangeImage<Pixel8>(Depth::U8, 37, 29));
    expectDownsampleAsDirectSums<Pixel16>(Depth::U16, fullRangeImage<Pixel16>(Depth::U16, 37, 29));
}

}  // namespace
