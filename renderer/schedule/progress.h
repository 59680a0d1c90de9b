// Progress on standard error: a bar on a terminal, one plain line per
// finished frame for render-farm managers ("frame 105 (5/100)": the frame's
// number, then how many of the frames have finished; frames in flight
// together may finish out of order), or nothing.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "renderer/base/progress_mode.h"
#include "refhost/refhost.h"

namespace vantorelle {

// Auto becomes Bar when `out` is a terminal and None otherwise.
ProgressMode resolveProgressMode(ProgressMode requested, std::FILE* out);

// Thread-safe: frames render concurrently and report rows from pool threads.
class Progress {
public:
    Progress(ProgressMode mode, int totalFrames, std::FILE* out);
    void rows(const refhost::FrameProgress& p);
    void frameDone(int frame);
    void finish();  // ends the bar's line

private:
    void drawBar(bool force);

    ProgressMode mode_;
    int total_;
    std::FILE* out_;
    std::mutex mutex_;
    int done_ = 0;
    std::map<int, double> inFlight_;  // frame -> fraction of rows done
    std::chrono::steady_clock::time_point lastDraw_{};
    bool drew_ = false;
};

}  // namespace vantorelle
