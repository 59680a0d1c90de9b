// The iterate suites: every pixel of the clipped area exactly once on any
// pool size and chunking, the first error stops the frame, the interrupt is
// honoured, progress runs from base to final.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "refhost/services.h"

using namespace refhost;

namespace {

// Every call pairs its acquire with a release, so tests leave the suite's use count as they found
// it. The reference is used after that release and so relies on the suite table outliving it.
// EXPECT is used because ASSERT needs a function that returns void.
const Iterate8Suite1& iterate8() {
    const void* s = nullptr;
    EXPECT_EQ(basicSuite()->acquire_suite(kIterate8SuiteName, kSuiteVersion1, &s), kErrNone);
    basicSuite()->release_suite(kIterate8SuiteName, kSuiteVersion1);
    return *static_cast<const Iterate8Suite1*>(s);
}

// The refcon handed to visit: it counts calls per pixel and can make one pixel fail or raise the
// interrupt from one row. The counts are atomic because a pool calls visit from several threads.
// The -1 defaults match no pixel, since coordinates inside the world start at 0.
struct Visits {
    int width, height;
    std::vector<std::atomic<int>> counts;
    HostError failAt(int32_t x, int32_t y) const { return x == failX && y == failY ? failCode : kErrNone; }
    int failX = -1, failY = -1;
    HostError failCode = kErrNone;
    std::atomic<bool>* interruptFlag = nullptr;
    int interruptAtRow = -1;
    // Atomics can be neither copied nor moved, so the vector must get its full size here and
    // cannot grow later.
    Visits(int w, int h) : width(w), height(h), counts(static_cast<size_t>(w * h)) {}
};

// The pixel callback. It reads the input pixel without a null check, and tests that pass no source
// world reach that read too, so the iterator has to supply a readable pixel in that case.
HostError visit(void* refcon, int32_t x, int32_t y, Pixel8* in, Pixel8* out) {
    auto* v = static_cast<Visits*>(refcon);
    // Counted before anything else, so the pixel that fails is counted as well. The index assumes
    // world coordinates: with width 30, pixel (2, 1) is entry 32.
    v->counts[static_cast<size_t>(y * v->width + x)]++;
    // Tell where the output pixel pointer points, and what came in.
    out->red = static_cast<uint8_t>(x);
    // The casts wrap above 255 (row 299 would store 43). Only the coverage test reads these
    // channels back, and its 30 x 50 image stays below that.
    out->green = static_cast<uint8_t>(y);
    out->blue = in->blue;
    // Raised from the first pixel of the row onwards, so the rest of that row runs with the flag
    // already set.
    if (v->interruptFlag && y == v->interruptAtRow) v->interruptFlag->store(true);
    return v->failAt(x, y);
}

struct IterateCase {
    int threads;
    int rowsPerChunk;
    Rect area;
    // Written out by hand rather than computed, so the test does not repeat the clipping it
    // checks.
    Rect visited;  // the area clipped to the 30 x 50 destination
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IterateCase.
void PrintTo(const IterateCase& c, std::ostream* os) { *os << c.threads << " threads, chunk " << c.rowsPerChunk; }

class IterateCoverage : public ::testing::TestWithParam<IterateCase> {};

TEST_P(IterateCoverage, CallsEveryPixelOfTheClippedAreaOnce) {
    const IterateCase& c = GetParam();
    // Declared before the context, which keeps a bare pointer to it, so the pool is destroyed
    // last.
    WorkerPool pool(c.threads);
    CallContext ctx;
    ctx.pool = &pool;
    ctx.rowsPerChunk = c.rowsPerChunk;
    InData in{};
    // The iterate call takes no context argument: this handle is its way back to the pool and
    // chunk size set above.
    in.effect_ref = ctx.handle();
    Image src(Depth::U8, 30, 50);
    // The 5 bytes of row padding give source and destination different strides, so using one
    // world's stride for both would reach wrong pixels.
    Image dst(Depth::U8, 30, 50, 5);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 30; ++x) src.row<Pixel8>(y)[x].blue = static_cast<uint8_t>(x + y);
    Visits v(30, 50);
    ASSERT_EQ(iterate8().iterate(&in, 0, 10, &src.world(), &c.area, &v, visit, &dst.world()), kErrNone);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 30; ++x) {
            // Right and bottom are exclusive: with right at 30, column 29 is inside. For the empty
            // case nothing is inside, so every count must be 0 while the call still succeeds.
            const bool inside = x >= c.visited.left && x < c.visited.right && y >= c.visited.top && y < c.visited.bottom;
            ASSERT_EQ(v.counts[static_cast<size_t>(y * 30 + x)].load(), inside ? 1 : 0) << x << "," << y;
            if (inside) {
                const Pixel8 p = dst.row<Pixel8>(y)[x];
                ASSERT_EQ(p.red, x);
                ASSERT_EQ(p.green, y);
                ASSERT_EQ(p.blue, x + y) << "the source pixel at the same place";
            }
        }
}

// The areas cover the whole frame, an inset, overhangs on either side and zero width. The inset
// has 45 rows in chunks of 7, which leaves a last chunk of 3.
INSTANTIATE_TEST_SUITE_P(Pools, IterateCoverage,
                         ::testing::Values(IterateCase{1, 0, {0, 0, 30, 50}, {0, 0, 30, 50}},
                                           IterateCase{3, 1, {0, 0, 30, 50}, {0, 0, 30, 50}},
                                           IterateCase{8, 7, {2, 3, 29, 48}, {2, 3, 29, 48}},
                                           IterateCase{8, 0, {-5, -5, 10, 100}, {0, 0, 10, 50}},
                                           IterateCase{4, 3, {20, 40, 90, 90}, {20, 40, 30, 50}},
                                           IterateCase{4, 0, {10, 10, 10, 20}, {0, 0, 0, 0}}),
                         [](const auto& test) {
                             // The index keeps names unique even if two cases share threads and
                             // chunk size; GoogleTest rejects duplicate names.
                             return "threads" + std::to_string(test.param.threads) + "_chunk" +
                                    std::to_string(test.param.rowsPerChunk) + "_" + std::to_string(test.index);
                         });

TEST(Iterate, FirstErrorStopsTheFrameAndIsReturned) {
    CallContext ctx;  // no pool: rows in order on this thread
    InData in{};
    in.effect_ref = ctx.handle();
    Image dst(Depth::U8, 20, 100);
    Visits v(20, 100);
    v.failX = 3;
    v.failY = 40;
    v.failCode = 7;
    // A null source and a null area are both accepted; a null area means the whole destination.
    EXPECT_EQ(iterate8().iterate(&in, 0, 100, nullptr, nullptr, &v, visit, &dst.world()), 7);
    // Entry 804 is x = 4 in row 40, the pixel right after the failing one.
    EXPECT_EQ(v.counts[40 * 20 + 4].load(), 0) << "the failing row stops at once";
    for (int y = 41; y < 100; ++y) ASSERT_EQ(v.counts[static_cast<size_t>(y * 20)].load(), 0) << "row " << y;
}

// Only the code is checked. Other workers may be inside later rows when row 150 fails, so their
// counts vary from run to run. A single pixel fails, so 9 is the only error that can come back.
TEST(Iterate, FirstErrorIsReturnedFromAPool) {
    WorkerPool pool(6);
    CallContext ctx;
    ctx.pool = &pool;
    InData in{};
    in.effect_ref = ctx.handle();
    Image dst(Depth::U8, 20, 300);
    Visits v(20, 300);
    v.failX = 0;
    v.failY = 150;
    v.failCode = 9;
    EXPECT_EQ(iterate8().iterate(&in, 0, 300, nullptr, nullptr, &v, visit, &dst.world()), 9);
}

TEST(Iterate, InterruptReturnsTheCancelCodeAndStopsAtTheNextRow) {
    std::atomic<bool> interrupt{false};
    CallContext ctx;
    ctx.interrupt = &interrupt;
    InData in{};
    in.effect_ref = ctx.handle();
    Image dst(Depth::U8, 10, 60);
    Visits v(10, 60);
    v.interruptFlag = &interrupt;
    v.interruptAtRow = 10;
    EXPECT_EQ(iterate8().iterate(&in, 0, 60, nullptr, nullptr, &v, visit, &dst.world()), kErrInterruptCancel);
    // Entry 109 is the last pixel of row 10 and entry 110, checked next, the first of row 11.
    EXPECT_EQ(v.counts[10 * 10 + 9].load(), 1) << "the row under way finishes";
    EXPECT_EQ(v.counts[11 * 10].load(), 0);

    // The flag is still set from the first run. These fresh counts have no flag of their own to
    // raise, so zero calls can only come from the check made before the first row.
    Visits again(10, 60);
    EXPECT_EQ(iterate8().iterate(&in, 0, 60, nullptr, nullptr, &again, visit, &dst.world()), kErrInterruptCancel);
    EXPECT_EQ(again.counts[0].load(), 0) << "an interrupt already set runs nothing";
}

TEST(Iterate, ProgressRunsFromBaseToFinalOneCallAtATime) {
    WorkerPool pool(4);
    CallContext ctx;
    ctx.pool = &pool;
    ctx.rowsPerChunk = 5;
    std::vector<int64_t> seen;
    std::atomic<int> inside{0};
    bool overlapped = false;
    ctx.progress = [&](int64_t done, int64_t total) {
        // fetch_add returns the value before the addition, so anything but 0 means another call is
        // still inside. The plain vector has no lock and depends on the calls coming one at a
        // time.
        if (inside.fetch_add(1) != 0) overlapped = true;
        EXPECT_EQ(total, 200);
        seen.push_back(done);
        inside.fetch_sub(1);
    };
    InData in{};
    in.effect_ref = ctx.handle();
    Image dst(Depth::U8, 8, 100);
    Visits v(8, 100);
    ASSERT_EQ(iterate8().iterate(&in, 100, 200, nullptr, nullptr, &v, visit, &dst.world()), kErrNone);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), 20u);  // one report per chunk of 5 rows
    EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 200);
    // From 100 to 200 over 100 rows each row is worth 1, so the first chunk of 5 rows reports 105.
    EXPECT_GE(*std::min_element(seen.begin(), seen.end()), 105);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "rows done only grow";
}

// Each call spoils one argument and leaves the others valid, so a refusal can be traced to that
// argument.
TEST(Iterate, RefusesMissingArgumentsAndAWorldOfAnotherDepth) {
    CallContext ctx;
    InData in{};
    in.effect_ref = ctx.handle();
    Image deep(Depth::U16, 4, 4);
    Image dst(Depth::U8, 4, 4);
    Visits v(4, 4);
    EXPECT_EQ(iterate8().iterate(&in, 0, 4, nullptr, nullptr, &v, visit, &deep.world()), kErrBadCallbackParam);
    EXPECT_EQ(iterate8().iterate(&in, 0, 4, &deep.world(), nullptr, &v, visit, &dst.world()), kErrBadCallbackParam);
    EXPECT_EQ(iterate8().iterate(&in, 0, 4, nullptr, nullptr, &v, nullptr, &dst.world()), kErrBadCallbackParam);
    EXPECT_EQ(iterate8().iterate(nullptr, 0, 4, nullptr, nullptr, &v, visit, &dst.world()), kErrBadCallbackParam);
    // Unlike the null case above, this InData exists but its effect_ref was never given a context
    // handle.
    InData foreign{};
    EXPECT_EQ(iterate8().iterate(&foreign, 0, 4, nullptr, nullptr, &v, visit, &dst.world()), kErrBadCallbackParam);
}

}  // namespace
