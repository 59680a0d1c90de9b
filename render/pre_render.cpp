/*
 * Answers the pre-render with two checkouts of the same input: a one-pixel probe learns its
 * maximum rectangle, then the second asks for all of it under the id that smartRender fetches
 * later. The result is that rectangle cut to the host's request. A refused checkout returns before
 * the output is written.
 */
#include "render/pre_render.h"

#include "params/params.h"
#include "render/render_entry.h"

namespace vant {
namespace {

int32_t clampInto(int32_t v, int32_t lo, int32_t hi) {
    if (v < lo) return lo;
    return v <= hi ? v : hi;
}

}  // namespace

HostError smartPreRender(RenderContext& context, PreRenderExtra* extra) {
    const InData& in = *context.inData;
    const RenderRequest& hostRequest = extra->input->output_request;
    const Rect q = hostRequest.rect;  // the request as the host gave it

    RenderRequest request = hostRequest;
    request.rect = Rect{0, 0, 1, 1};
    request.field = 0;
    request.preserve_rgb_of_zero_alpha = 0;

    CheckoutResult result{};
    HostError err = extra->cb->checkout_layer(in.effect_ref, kParamInput, PROBE_CHECKOUT_ID, &request,
                                              in.current_time, in.time_step, in.time_scale, &result);
    if (err != kErrNone) return err;
    const Rect inputMax = result.max_result_rect;

    request.rect = inputMax;
    err = extra->cb->checkout_layer(in.effect_ref, kParamInput, INPUT_CHECKOUT_ID, &request, in.current_time,
                                    in.time_step, in.time_scale, &result);
    if (err != kErrNone) return err;

    PreRenderOutput& out = *extra->output;
    out.max_result_rect = inputMax;
    out.result_rect = inputMax;

    if (rectIsEmpty(q)) {
        out.result_rect = q;
        return kErrNone;
    }
    // Clamping both edges also covers a request beside the input: an input of 0 to 100 and a
    // request of 150 to 200 give 150 to 150, an empty result.
    out.result_rect.left = clampInto(out.result_rect.left, q.left, q.right);
    out.result_rect.right = clampInto(out.result_rect.right, q.left, q.right);
    out.result_rect.top = clampInto(out.result_rect.top, q.top, q.bottom);
    out.result_rect.bottom = clampInto(out.result_rect.bottom, q.top, q.bottom);
    return kErrNone;
}

}  // namespace vant
