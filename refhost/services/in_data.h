// The InData handed with every command.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "refhost/services/call_context.h"

namespace refhost {

// What a frame adds to the InData of the setup commands (which keep these defaults).
struct FrameDescription {
    int32_t quality = kQualityLow;
    int32_t layerWidth = 0, layerHeight = 0;    // full resolution
    uint32_t downsampleX = 1, downsampleY = 1;  // render at 1/N
};

// The host's tables, the context's handle, its frame time (time step 1) and
// pixel aspect ratio, and the frame's description.
InData makeInData(CallContext& ctx, const FrameDescription& frame = {});

}  // namespace refhost
