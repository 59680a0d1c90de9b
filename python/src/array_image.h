// Pixels of an array (height x width x channels, any strides) in and out of
// the host's worlds. 1 channel is grey, 3 are RGB, 4 are RGBA with straight
// alpha. 16-bit arrays hold 0..65535 as 16-bit files do, and map to the
// world's 0..32768 by the same rounding as the renderer's file reading.
#pragma once

#include <cstddef>

#include "refhost/refhost.h"

namespace vantorelle::python {

struct StridedPixels {
    void* data = nullptr;  // the first sample
    int height = 0, width = 0, channels = 0;
    std::ptrdiff_t rowStride = 0, columnStride = 0, channelStride = 0;  // in bytes, any sign
    refhost::Depth depth = refhost::Depth::U8;                          // uint8, uint16 or float32 samples
};

// A world of the array's depth holding its pixels (without alpha: opaque).
refhost::Image imageFromPixels(const StridedPixels& in);

// Writes `image` (of out.depth) into `out` with its top-left pixel at
// (x, y); pixels beyond `out` are left out. Without alpha in `out`, colour
// is composited over black, as the renderer writes a file without alpha;
// grey takes the red channel.
void pixelsFromImage(const refhost::Image& image, int x, int y, const StridedPixels& out);

}  // namespace vantorelle::python
