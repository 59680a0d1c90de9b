// A fixed set of worker threads that run queued tasks. The iterate service
// hands a frame's rows to it in chunks; the calling thread works too, so a
// pool of size 1 has no worker thread at all.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace refhost {

class WorkerPool {
public:
    explicit WorkerPool(int threads);  // 0: all cores
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int size() const { return size_; }  // threads that work on one iterate, caller included
    void submit(std::function<void()> task);

private:
    void work();
    int size_ = 1;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
};

}  // namespace refhost
