// Smart Pre-Render: which input the effect needs (all of it: a knot may pull
// any point of the layer into view) and how large its result is.
#pragma once

#include "entry/render_context.h"
#include "host/host.h"

namespace vant {

// The one-pixel probe that only learns the input's maximum rectangle.
constexpr int32_t PROBE_CHECKOUT_ID = 9999;

HostError smartPreRender(RenderContext& context, PreRenderExtra* extra);

}  // namespace vant
