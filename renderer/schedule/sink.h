// Where the schedule's frames go: image files, a movie, warp maps, or a
// fake in the tests.
#pragma once

#include <atomic>

#include "renderer/schedule/frame.h"

namespace vantorelle {

class FrameSink {
public:
    virtual ~FrameSink() = default;

    // Writes a rendered frame. Called by several threads at once; frames
    // may arrive out of order (a movie's sink puts them in order itself).
    // Throws Failure, or Interrupted when `cancel` became true.
    virtual void write(Frame& frame, const std::atomic<bool>* cancel) = 0;

    // The run stops: frames waiting their turn go no further.
    virtual void abort() {}
};

}  // namespace vantorelle
