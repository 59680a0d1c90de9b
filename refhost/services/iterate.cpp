// The iterate suites: a per-pixel function over the rows of an area, on the
// shared worker pool (rows in chunks; the calling thread works too).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include "refhost/pixels.h"
#include "refhost/services/call_context.h"
#include "refhost/services/tables.h"

namespace refhost {

namespace {

// Shared state of one iterate call. The caller and its pool helpers each hold it through a
// shared_ptr, so a helper that starts after the caller has returned still finds valid counters.
struct IterateJob {
    int64_t totalChunks = 0;
    // Runs past totalChunks, as each thread that drains takes one number too many before it
    // leaves.
    std::atomic<int64_t> nextChunk{0};
    // Counts chunks skipped after a stop as well; the caller's wait ends only when this reaches
    // totalChunks.
    std::atomic<int64_t> chunksDone{0};
    std::atomic<bool> stop{false};
    std::atomic<HostError> firstError{kErrNone};
    std::atomic<int64_t> rowsDone{0};
    std::function<void(int64_t)> runChunk;  // called only for chunks below totalChunks
    std::mutex mutex;
    std::condition_variable finished;

    void fail(HostError code) {
        // A local copy, because a failed exchange overwrites it with the code already stored. The
        // first error is kept and later ones are dropped.
        HostError none = kErrNone;
        firstError.compare_exchange_strong(none, code);
        stop.store(true);
    }

    // Takes chunks until none is left. A late worker finds none and leaves
    // without touching the caller's data.
    void drain() {
        for (;;) {
            const int64_t c = nextChunk.fetch_add(1);
            if (c >= totalChunks) return;
            // After a stop the remaining chunks are still taken and counted, just not run.
            if (!stop.load(std::memory_order_relaxed)) runChunk(c);
            if (chunksDone.fetch_add(1) + 1 == totalChunks) {
                // Taking the mutex keeps the notification from falling between the caller's check
                // of the count and its going to sleep, where it would be lost.
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    }
};

// Returns only once every chunk is accounted for, so the worlds and refcon need to live no longer
// than the call. A null src gives blank input pixels, a null area means all of dst.
template <class P> HostError iterateRows(InData* inData, int32_t progressBase, int32_t progressFinal, EffectWorld* src,
                                         const Rect* area, void* refcon,
                                         HostError (*pixelFunc)(void*, int32_t, int32_t, P*, P*), EffectWorld* dst) {
    if (!inData || !pixelFunc || !worldUsable(dst)) return kErrBadCallbackParam;
    CallContext* ctx = contextOf(inData->effect_ref);
    if (!ctx) return kErrBadCallbackParam;
    constexpr uint32_t format = PixelTraits<P>::kFormat;
    if (worldPixelFormat(*dst) != format || (src && (!worldUsable(src) || worldPixelFormat(*src) != format)))
        return kErrBadCallbackParam;

    // Clipped to dst, so output pixels need no bounds check further down.
    const Rect r = intersect(area ? *area : wholeWorld(*dst), wholeWorld(*dst));
    if (rectIsEmpty(r)) return kErrNone;
    const int64_t rows = r.bottom - r.top;
    const int threads = ctx->pool ? ctx->pool->size() : 1;
    // About eight chunks per thread, within 1 to 16 rows: 100 rows on 4 threads give 100 / 32 = 3
    // rows a chunk, hence 34 chunks, the last holding a single row.
    const int64_t chunkRows =
        ctx->rowsPerChunk > 0 ? ctx->rowsPerChunk : std::clamp<int64_t>(rows / (int64_t{threads} * 8), 1, 16);

    std::shared_ptr<IterateJob> job;
    try {
        faultAllocation(ctx->faults);
        job = std::make_shared<IterateJob>();
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    job->totalChunks = (rows + chunkRows - 1) / chunkRows;
    const std::atomic<bool>* interrupt = ctx->interrupt;
    // A raw pointer for the lambdas: they are stored inside the job, and a shared_ptr captured
    // there would keep it alive forever.
    IterateJob* j = job.get();

    job->runChunk = [=](int64_t chunk) {
        const int64_t y0 = r.top + chunk * chunkRows;
        const int64_t y1 = std::min<int64_t>(r.bottom, y0 + chunkRows);
        P blank{};
        for (int64_t y = y0; y < y1; ++y) {
            // Looked at once per row, so a cancel takes effect after at most the current row of
            // each thread.
            if (interrupt && interrupt->load(std::memory_order_relaxed)) return j->fail(kErrInterruptCancel);
            if (j->stop.load(std::memory_order_relaxed)) return;
            P* out = pixelAt<P>(*dst, 0, static_cast<int>(y));
            const bool srcRow = src && y < src->height;
            for (int32_t x = r.left; x < r.right; ++x) {
                // Cleared for each pixel, since the function gets a writable pointer and may have
                // changed it. It stands in wherever src is absent or smaller than dst.
                blank = P{};
                P* in = srcRow && x < src->width ? pixelAt<P>(*src, x, static_cast<int>(y)) : &blank;
                const HostError code = pixelFunc(refcon, x, static_cast<int32_t>(y), in, out + x);
                if (code != kErrNone) return j->fail(code);
            }
        }
        j->rowsDone.fetch_add(y1 - y0);
        if (ctx->progress) {
            // Widened to 64 bits before subtracting and multiplying. From base 10 to final 20, 50
            // of 100 rows report 10 + 10 * 50 / 100 = 15.
            const int64_t span = int64_t{progressFinal} - progressBase;
            std::lock_guard lock(ctx->progressMutex);
            // Read under the lock, so that reports only grow.
            ctx->progress(progressBase + span * j->rowsDone.load() / rows, progressFinal);
        }
    };

    // Tests: every pixel of the area once, in a shuffled order, the chunks
    // of that order spread over the pool as rows are.
    if (ctx->shuffledPixels) {
        std::shared_ptr<std::vector<std::pair<int32_t, int32_t>>> order;
        try {
            order = std::make_shared<std::vector<std::pair<int32_t, int32_t>>>();
            order->reserve(static_cast<size_t>(rows) * static_cast<size_t>(r.right - r.left));
            for (int32_t y = r.top; y < r.bottom; ++y)
                for (int32_t x = r.left; x < r.right; ++x) order->emplace_back(x, y);
        } catch (const std::bad_alloc&) {
            return kErrOutOfMemory;
        }
        std::shuffle(order->begin(), order->end(), std::mt19937_64(*ctx->shuffledPixels));
        // At least one pixel per chunk; the division's remainder goes to the last chunk, which
        // runs to the end of the order.
        const int64_t perChunk = std::max<int64_t>(1, static_cast<int64_t>(order->size()) / job->totalChunks);
        job->runChunk = [=](int64_t chunk) {
            const int64_t i0 = chunk * perChunk;
            const int64_t i1 = chunk + 1 == j->totalChunks ? static_cast<int64_t>(order->size())
                                                           : std::min<int64_t>(i0 + perChunk, order->size());
            P blank{};
            for (int64_t i = i0; i < i1; ++i) {
                if (j->stop.load(std::memory_order_relaxed)) return;
                const auto [x, y] = (*order)[static_cast<size_t>(i)];
                blank = P{};
                P* in = src && y < src->height && x < src->width ? pixelAt<P>(*src, x, y) : &blank;
                const HostError code = pixelFunc(refcon, x, y, in, pixelAt<P>(*dst, x, y));
                if (code != kErrNone) return j->fail(code);
            }
        };
    }
    // The calling thread drains too, so one helper fewer than threads or chunks is enough. Without
    // a pool threads is 1, which makes this 0 and leaves the null pool untouched.
    const int64_t helpers = std::min<int64_t>(threads - 1, job->totalChunks - 1);
    for (int64_t h = 0; h < helpers; ++h) ctx->pool->submit([job] { job->drain(); });
    job->drain();
    {
        std::unique_lock lock(job->mutex);
        job->finished.wait(lock, [&] { return job->chunksDone.load() == job->totalChunks; });
    }
    // Catches an interrupt no chunk noticed, such as one raised after the last row began or during
    // a shuffled run, which doesn't poll it. An error from the pixel function takes precedence.
    if (job->firstError.load() == kErrNone && interrupt && interrupt->load()) return kErrInterruptCancel;
    return job->firstError.load();
}

constexpr Iterate8Suite1 kIterate8{iterateRows<Pixel8>};
constexpr Iterate16Suite1 kIterate16{iterateRows<Pixel16>};
constexpr IterateFloatSuite1 kIterateFloat{iterateRows<PixelFloat>};

// Overloads chosen by pixel type alone; the value passed is ignored.
constexpr const void* suiteFor(Pixel8) { return &kIterate8; }
constexpr const void* suiteFor(Pixel16) { return &kIterate16; }
constexpr const void* suiteFor(PixelFloat) { return &kIterateFloat; }

}  // namespace

const void* iterateSuite(Depth depth) {
    return visitDepth(depth, [](auto pixel) { return suiteFor(pixel); });
}

}  // namespace refhost
