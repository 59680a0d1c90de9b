// A render plan's frames through the schedule: the plan's source (still,
// sequence or movie), the host's render, and its sinks (image files or a
// movie, and the warp maps).
#pragma once

#include <atomic>

#include "renderer/job/plan.h"
#include "renderer/job/render_frame.h"
#include "renderer/schedule/frame_stats.h"
#include "renderer/schedule/progress.h"
#include "renderer/schedule/scheduler.h"
#include "refhost/refhost.h"

namespace vantorelle {

// The plan's still input is handed to its source (plan.still is empty after).
FramesOutcome renderFrames(RenderPlan& plan, refhost::Host& host, const refhost::ParamStore& params, Progress& progress,
                           FrameStats& stats, const std::atomic<bool>* cancel);

}  // namespace vantorelle
