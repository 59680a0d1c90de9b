// The frames of a run read, rendered and written with several in flight, so
// the host's threads stay busy while other frames are read and written. The
// schedule knows only a source, a renderer and a sink.
//
// Its rules: frames start in their order, one per worker at a time; a frame
// holds an input slot (when its source takes one) from its reading until it
// has rendered; renders take turns (rendersAtOnce at a time); after the last
// render the source and the renderer are told (allRendered); the first
// failure wins, stops new frames from starting, and the frames in flight
// finish.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "renderer/schedule/frame_renderer.h"
#include "renderer/schedule/frame_stats.h"
#include "renderer/schedule/progress.h"
#include "renderer/schedule/sink.h"
#include "renderer/schedule/source.h"

namespace vantorelle {

struct ScheduleSettings {
    std::vector<int> frames;  // the frame numbers of the run, in order
    int inFlight = 1;         // frames read, rendered and written at once (workers)
    int inputSlots = 2;       // frames holding an input at once
    int rendersAtOnce = 1;    // frames rendering at once
    // Runs each worker's loop (the caller's per-thread setup around it); unset: the loop alone.
    std::function<void(const std::function<void()>& loop)> eachWorker;
};

// How the frames ended.
struct FramesOutcome {
    bool interrupted = false;               // Ctrl-C, or the host was interrupted
    std::optional<std::string> firstError;  // the message of the first frame that failed
    std::optional<HostError> moduleCode;    // its module's error code, when the module failed it
    struct Written {
        int frame = 0;
        double seconds = 0;  // read, render and write
    };
    std::vector<Written> written;  // the frames written, in the order they finished
};

struct ScheduleReports {
    Progress& progress;
    FrameStats& stats;
};

FramesOutcome scheduleFrames(const ScheduleSettings& settings, FrameSource& source, FrameRenderer& renderer,
                             FrameSink& sink, ScheduleReports reports, const std::atomic<bool>* cancel);

}  // namespace vantorelle
