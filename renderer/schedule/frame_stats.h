// --stats: the read, render and write times of each frame and of the whole
// run, with the process's peak memory, on standard error. Frames in flight
// overlap, so the totals are sums of the frames' own times and the
// wall-clock time is given beside them.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>

namespace vantorelle {

// The process's peak resident memory so far.
double peakMemoryMiB();

// Thread-safe: frames finish on several threads. Prints nothing unless enabled.
class FrameStats {
public:
    using Clock = std::chrono::steady_clock;
    FrameStats(bool enabled, std::FILE* out, Clock::time_point start);

    void frame(int frame, double readMs, double renderMs, double writeMs);
    void total();

    static double msSince(Clock::time_point t);

private:
    bool enabled_;
    std::FILE* out_;
    std::mutex mutex_;
    Clock::time_point start_;
    double readMs_ = 0, renderMs_ = 0, writeMs_ = 0;
    int frames_ = 0;
};

}  // namespace vantorelle
