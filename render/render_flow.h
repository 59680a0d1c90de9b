// RenderFlow: one frame, once the render entry has put the input and output
// worlds into the context. Reads the parameters at the frame's time, then
// either has the host copy the input (both amounts zero) or builds the
// frame's FlowState and has the host iterate FlowPixel over the output.
#pragma once

#include "entry/render_context.h"
#include "host/host.h"

namespace vant {

struct ScaleFactors {
    double aspectInverse;  // pixel aspect denominator ÷ numerator
    double fromFullX;
    double fromFullY;
    double toFullX;        // full-resolution square pixels per buffer pixel
    double toFullY;
};

ScaleFactors computeScaleFactors(const InData& in);

// Reads one slider at the frame's time. A checkout the host refuses leaves
// value untouched and its code is returned; the parameter is then not
// checked in, since it was never checked out.
HostError readParamDouble(const InData& in, int32_t index, double& value);

// The zero-amount copy of the Smart Render command: the input's extent hint
// moved into the output, clipped to the output, and the matching source
// rectangle (the destination moved back by the origin offset between the
// worlds, which is how every other pixel of the effect reads the input).
struct CopyRects {
    Rect source;
    Rect destination;
};
CopyRects zeroAmountCopyRects(const EffectWorld& input, const EffectWorld& output);

HostError RenderFlow8(RenderContext& context);
HostError RenderFlow16(RenderContext& context);
HostError RenderFlowFloat(RenderContext& context);

}  // namespace vant
