// The render entry shared by the Render and Smart Render commands, and the
// pixel-format question that picks the depth.
#pragma once

#include "entry/render_context.h"
#include "host/host.h"

namespace vant {

// Checkout id of the real input checkout of the pre-render, fetched here.
constexpr int32_t INPUT_CHECKOUT_ID = 0;

HostError smartRender(RenderContext& context, SmartRenderExtra* extra);
HostError dispatchRender(RenderContext& context);
uint32_t outputPixelFormat(RenderContext& context);

}  // namespace vant
