/*
 * Wraps the FlowPixel template in one plain function per pixel depth, so that renderFlow can pass
 * their addresses to the iterate services.
 */
#include "render/flow_pixel.h"

namespace vant {

HostError FlowPixel8(void* refcon, int32_t x, int32_t y, Pixel8* in, Pixel8* out) {
    return FlowPixel<Pixel8>(refcon, x, y, in, out);
}
HostError FlowPixel16(void* refcon, int32_t x, int32_t y, Pixel16* in, Pixel16* out) {
    return FlowPixel<Pixel16>(refcon, x, y, in, out);
}
HostError FlowPixelFloat(void* refcon, int32_t x, int32_t y, PixelFloat* in, PixelFloat* out) {
    return FlowPixel<PixelFloat>(refcon, x, y, in, out);
}

}  // namespace vant
