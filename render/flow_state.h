// FlowState: the per-frame force field that FlowPixel reads. RenderFlow fills
// it completely before the host starts iterating and leaves it unchanged
// until the iteration returns; while pixels are computed it is read-only.
#pragma once

#include "host/host.h"
#include "render/pixel_depth.h"

namespace vant {

template <typename Pixel>
struct FlowState {
    using SampleFunc = typename PixelDepth<Pixel>::SampleFunc;

    int32_t maxX;              // last input column: mirror period and bound along x
    int32_t maxY;              // last input row
    double toFullX;            // buffer pixels to full-resolution square pixels
    double toFullY;
    double fromFullX;          // and back
    double fromFullY;
    double softening;          // added to every squared distance; always > 0
    double knot1X;             // knots in output-buffer pixels
    double knot1Y;
    double strength1;          // signed, squared full-resolution units
    double knot2X;
    double knot2Y;
    double strength2;
    double footprintScale;     // 0.5, 0.75 or 1.0 by Antialiasing
    bool tileEdges;            // mirror source positions back into the input
    int32_t originX;           // output world origin (places the knots only)
    int32_t originY;
    int32_t offsetX;           // output column + offsetX = input column
    int32_t offsetY;
    EffectHandle effectRef;    // first argument of every sampling call
    SampleParams sampleParams; // source world = the input; everything else zero
    const InData* inData;      // render quality, read on every pixel
    SampleFunc subpixelSample; // set when the render quality is not high
    SampleFunc areaSample;     // set when the render quality is high
};

}  // namespace vant
