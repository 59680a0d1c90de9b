// The host's per-frame passes shared over a worker pool: every row made
// once, and the same pixels as on one thread, at every depth, at sizes that
// do not divide into the chunks.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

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

}  // namespace
