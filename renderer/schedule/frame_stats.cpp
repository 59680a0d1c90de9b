/*
 * Sums the times that callers measure and pass to frame(), printing one line per frame and the
 * sums in total(). One mutex covers both, so total() counts only frames whose frame() call came
 * first.
 */
#include "renderer/schedule/frame_stats.h"

#include <fmt/format.h>

#include <sys/resource.h>

#include "renderer/base/console.h"

namespace vantorelle {

double peakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // A ru_maxrss of 204800 gives 200.0 MiB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

FrameStats::FrameStats(bool enabled, std::FILE* out, Clock::time_point start)
    : enabled_(enabled), out_(out), start_(start) {}

void FrameStats::frame(int frame, double readMs, double renderMs, double writeMs) {
    if (!enabled_) return;
    // Held through the printing too, so that lines come out in the order the frames were added.
    std::lock_guard lock(mutex_);
    readMs_ += readMs;
    renderMs_ += renderMs;
    writeMs_ += writeMs;
    ++frames_;
    say(out_, "stats: frame {}: read {:.3f} ms, render {:.3f} ms, write {:.3f} ms, peak memory {:.1f} MiB\n", frame,
        readMs, renderMs, writeMs, peakMemoryMiB());
}

void FrameStats::total() {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    // Measured from start_, the time point given to the constructor.
    const double wallMs = msSince(start_);
    say(out_,
        "stats: total of {} frame(s): read {:.3f} ms, render {:.3f} ms, write {:.3f} ms, wall clock "
        "{:.3f} ms, peak memory {:.1f} MiB\n",
        frames_, readMs_, renderMs_, writeMs_, wallMs, peakMemoryMiB());
}

double FrameStats::msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace vantorelle
