// Runs `count` independent tasks on up to `threads` threads (the caller's
// among them), each task once. Used where a file's rows are encoded or
// converted in pieces that need no order among them.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorelle {

// 0: every core.
inline int workerCount(int threads) {
    if (threads > 0) return threads;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The first exception a task throws is rethrown once every thread is done;
// tasks not started by then are skipped.
template <class Task> void runTasks(int count, int threads, const Task& task) {
    const int n = std::min(workerCount(threads), count);
    if (n <= 1) {
        for (int i = 0; i < count; ++i) task(i);
        return;
    }
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorMutex;
    auto work = [&] {
        for (int i = next++; i < count && !failed; i = next++) {
            try {
                task(i);
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!error) error = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(n - 1));
    for (int t = 1; t < n; ++t) workers.emplace_back(work);
    work();
    for (auto& w : workers) w.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace vantorelle
