// What the schedule does with a frame between its source and its sink: the
// host's render in the renderer, a fake in the tests.
#pragma once

#include "renderer/schedule/frame.h"

namespace vantorelle {

// Renders a frame's input (and its passes) into the frame. Throws
// ModuleFailed or Failure for a frame the effect failed, Interrupted.
class FrameRenderer {
public:
    virtual ~FrameRenderer() = default;
    virtual void render(Frame& frame) = 0;
    // Every frame has rendered.
    virtual void allRendered() {}
};

}  // namespace vantorelle
