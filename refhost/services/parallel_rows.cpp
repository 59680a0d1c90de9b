/*
 * Splits a range of rows into chunks that the calling thread and pool helpers claim from a shared
 * counter, and returns when all chunks are done. Small ranges and single-threaded pools skip the
 * job and run directly.
 */
#include "refhost/services/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace refhost {

namespace {

// Shared with the helpers; a helper that starts after the last chunk finds
// none left and never calls the (by then gone) function.
struct RowsJob {
    std::function<void(int64_t, int64_t)> rows;
    int64_t count = 0, chunkRows = 1, chunks = 0;
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;

    void drain() {
        for (int64_t c; (c = next.fetch_add(1)) < chunks;) {
            const int64_t y0 = c * chunkRows;
            rows(y0, std::min(count, y0 + chunkRows));
            if (done.fetch_add(1) + 1 == chunks) {
                // Locked so that the caller can't miss the notification between its check and its
                // sleep.
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    }
};

}  // namespace

void parallelRows(WorkerPool* pool, int64_t count, const std::function<void(int64_t, int64_t)>& rows) {
    if (count <= 0) return;
    const int threads = pool ? pool->size() : 1;
    if (threads <= 1 || count < 2) {
        rows(0, count);
        return;
    }
    auto job = std::make_shared<RowsJob>();
    job->rows = rows;
    job->count = count;
    // About four chunks per thread, of 1 to 64 rows: 1000 rows on 4 threads give 1000 / 16 = 62
    // rows and 17 chunks, the last with 8 rows.
    job->chunkRows = std::clamp<int64_t>(count / (int64_t{threads} * 4), 1, 64);
    job->chunks = (count + job->chunkRows - 1) / job->chunkRows;
    const int64_t helpers = std::min<int64_t>(threads - 1, job->chunks - 1);
    for (int64_t h = 0; h < helpers; ++h) pool->submit([job] { job->drain(); });
    job->drain();
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done.load() == job->chunks; });
}

}  // namespace refhost
