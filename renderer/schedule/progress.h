// Progress on standard error, as image tools and farm logs show it:
// - on a terminal, a bar with the percent, the frames done, the time taken
//   and left and the frames per second, redrawn in place;
// - `--progress lines`, one plain line per finished frame for render-farm
//   managers, flushed as it is written:
//   "2026-03-02T14:05:31Z frame 105 done: 5/100 frames, 5.0%" (UTC; frames
//   in flight together may finish out of order);
// - or nothing.
// Both visible modes end with a summary: frames, time, frames per second and
// the bytes written.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "renderer/base/progress_mode.h"
#include "refhost/refhost.h"

namespace vantorelle {

// Auto becomes Bar when `out` is a terminal and None otherwise.
ProgressMode resolveProgressMode(ProgressMode requested, std::FILE* out);

// Where the time comes from: the steady clock for durations, the system
// clock for time stamps (tests give fakes).
struct ProgressClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
};

// "0:01:05" (hours:minutes:seconds, seconds rounded down).
std::string formatDuration(std::chrono::steady_clock::duration d);
// "2026-03-02T14:05:31Z".
std::string formatTimeStamp(std::chrono::system_clock::time_point t);
// "1.2 MiB", "512 B".
std::string formatBytes(std::uintmax_t bytes);

// Thread-safe: frames render concurrently and report rows from pool threads.
class Progress {
public:
    Progress(ProgressMode mode, int totalFrames, std::FILE* out, ProgressClock clock = {});
    void rows(const refhost::FrameProgress& p);
    void frameDone(int frame);
    void finish();  // ends the bar's line
    // After a run that wrote everything: "6 frames in 3.00 s, 2.00 fps,
    // 1.2 MiB written" (h:mm:ss from a minute on; without the size when none
    // is known).
    void summary(std::optional<std::uintmax_t> bytesWritten);

private:
    void drawBar(bool force);
    double elapsedSeconds() const;

    ProgressMode mode_;
    int total_;
    std::FILE* out_;
    ProgressClock clock_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    int done_ = 0;
    std::map<int, double> inFlight_;  // frame -> fraction of rows done
    std::chrono::steady_clock::time_point lastDraw_{};
    bool drew_ = false;
};

}  // namespace vantorelle
