/*
 * Gathers the callback tables, the context's timing and the frame's size, quality and downsampling
 * into one InData returned by value. Its effect_ref is the address of ctx, so the context must
 * stay alive and in place while the InData is used.
 */
#include "refhost/services/in_data.h"

#include "refhost/services/tables.h"

namespace refhost {

InData makeInData(CallContext& ctx, const FrameDescription& frame) {
    InData in{};
    in.inter = interactCallbacks();
    in.utils = utilityCallbacks();
    in.effect_ref = ctx.handle();
    in.quality = frame.quality;
    in.current_time = ctx.frameTime;
    in.time_step = static_cast<int32_t>(ctx.frameTimeScale);  // one frame
    in.time_scale = ctx.frameTimeScale;
    in.width = frame.layerWidth;
    in.height = frame.layerHeight;
    in.downsample_x = RationalScale{1, frame.downsampleX};
    in.downsample_y = RationalScale{1, frame.downsampleY};
    in.pixel_aspect_ratio = ctx.pixelAspect;
    in.basic_suite = basicSuite();
    return in;
}

}  // namespace refhost
