// The frames of a plan rendered and written with several in flight, so the
// host's threads stay busy while other frames are read and written.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "renderer/schedule/frame_stats.h"
#include "renderer/schedule/progress.h"
#include "renderer/job/plan.h"
#include "refhost/refhost.h"

namespace vantorelle {

// How the frames ended. A failure stops new frames from starting; the ones
// in flight finish.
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

// What a module's error code means, as " (out of memory)", or "" for a code
// without a name; the Python module words its failures the same way.
std::string codeMeaning(HostError code);

// A still input (plan.still) is let go once every frame has rendered from
// it, so that it does not stay beside the last frames being written.
FramesOutcome renderFrames(RenderPlan& plan, refhost::Host& host, const refhost::ParamStore& params, Progress& progress,
                           FrameStats& stats, const std::atomic<bool>* cancel);

}  // namespace vantorelle
