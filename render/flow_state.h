// FlowState: the per-frame force field that FlowPixel reads. RenderFlow fills
// it completely before the host starts iterating and leaves it unchanged
// until the iteration returns; while pixels are computed it is read-only.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "render/pixel_depth.h"

namespace vant {

// Everything a pixel's source position and footprint are computed from, the
// same for every depth. Its bytes are also the key of the row positions
// kept per thread (see flow_rows.h): equal bytes give equal positions.
struct FlowGeometry {
    double toFullX;  // buffer pixels to full-resolution square pixels
    double toFullY;
    double fromFullX;  // and back
    double fromFullY;
    double softening;  // added to every squared distance; always > 0
    double knot1X;     // knots in output-buffer pixels
    double knot1Y;
    double strength1;  // signed, squared full-resolution units
    double knot2X;
    double knot2Y;
    double strength2;
    double footprintScale;  // 0.5, 0.75 or 1.0 by Antialiasing
    int32_t maxX;           // last input column: mirror period and bound along x
    int32_t maxY;           // last input row
    int32_t offsetX;        // output column + offsetX = input column
    int32_t offsetY;
    bool tileEdges;  // mirror source positions back into the input
};

template <typename Pixel> struct FlowState : FlowGeometry {
    using SampleFunc = typename PixelDepth<Pixel>::SampleFunc;

    int32_t originX;  // output world origin (places the knots only)
    int32_t originY;
    // One past the last column the host iterates: row positions are worked
    // out ahead up to here, never beyond. A host that calls other columns is
    // still served, one position at a time.
    int32_t rowEnd = INT32_MAX;
    EffectHandle effectRef;     // first argument of every sampling call
    SampleParams sampleParams;  // source world = the input; everything else zero
    const InData* inData;       // render quality, read on every pixel
    SampleFunc subpixelSample;  // set when the render quality is not high
    SampleFunc areaSample;      // set when the render quality is high
};

}  // namespace vant
