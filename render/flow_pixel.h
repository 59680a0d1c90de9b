// FlowPixel: for one output pixel, where in the input its colour comes from
// (flow_geometry.h), and one host sampling call that fetches the colour there:
// an interpolated point at draft quality, an area sized by the local stretch
// of the distortion at high quality.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/flow_geometry.h"
#include "render/flow_rows.h"
#include "render/flow_state.h"

namespace vant {

template <typename Pixel> HostError FlowPixel(void* refcon, int32_t x, int32_t y, Pixel* /*in*/, Pixel* out) {
    const FlowState<Pixel>& s = *static_cast<const FlowState<Pixel>*>(refcon);
    const bool high = s.inData->quality == kQualityHigh;

    FixedPositions f;
    if (const RowBlock* row = rowBlockFor(s, s.rowEnd, high, x, y)) {
        f = row->fixed[static_cast<size_t>(int64_t{x} - row->x0)];
    } else {
        f = toFixed(pixelPositions(s, high, x, y), high);
    }

    if (!high) return s.subpixelSample(s.effectRef, f.x, f.y, &s.sampleParams, out);

    SampleParams footprint = s.sampleParams;
    footprint.x_radius = f.radiusX;
    footprint.y_radius = f.radiusY;
    const int64_t box = static_cast<int64_t>(footprint.x_radius) * footprint.y_radius;
    footprint.area = static_cast<Fixed>((box >> 16) << 2);
    return s.areaSample(s.effectRef, f.x, f.y, &footprint, out);
}

// The three instances the iterate services call.
HostError FlowPixel8(void* refcon, int32_t x, int32_t y, Pixel8* in, Pixel8* out);
HostError FlowPixel16(void* refcon, int32_t x, int32_t y, Pixel16* in, Pixel16* out);
HostError FlowPixelFloat(void* refcon, int32_t x, int32_t y, PixelFloat* in, PixelFloat* out);

}  // namespace vant
