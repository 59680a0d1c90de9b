// Where the schedule's frames come from: a still read once, a sequence of
// files, a movie decoded in order, or a fake in the tests.
#pragma once

#include <atomic>

#include "renderer/schedule/frame.h"

namespace vantorelle {

// The frame's place among the inputs read ahead. take() waits for a free
// slot (and throws Interrupted if the run was cancelled meanwhile); the slot
// is held until the frame has rendered.
class InputSlot {
public:
    virtual void take() = 0;

protected:
    ~InputSlot() = default;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;

    // The frame.index-th frame of the run, numbered frame.number: its input,
    // passes and attributes, and the time reading took. A source that reads
    // each frame takes `slot` before reading; one read in order waits for
    // the frame's turn first, so that slots go to frames whose turn has come.
    // Called by several threads at once, each with its own frame.
    virtual void take(Frame& frame, InputSlot& slot, const std::atomic<bool>* cancel) = 0;

    // Every frame has rendered: what only the renders needed can go.
    virtual void allRendered() {}

    // The run stops: frames waiting their turn go no further.
    virtual void abort() {}
};

}  // namespace vantorelle
