// The warp written out as maps that other tools apply: an ST map (where in
// the input each output pixel's colour comes from, normalised) and a
// UV-offset pass (that place minus the pixel's own, in pixels). Both come
// from one render of an identity ramp through the module at draft quality
// in float: a bilinear sample of a linear ramp returns the position itself,
// and Tile Edges folds the ramp as it folds an image, so the force law is
// never restated outside the module.
#pragma once

#include <optional>

#include "renderer/images/writer.h"
#include "renderer/frames/sequence.h"
#include "refhost/refhost.h"

namespace vantorelle {

// Where the maps of a render go and how T is measured.
struct WarpMapPlan {
    std::optional<FramePattern> stMap, uvOffset;
    bool originTop = false;               // T from the top row instead of the bottom
    refhost::Image ramp;                  // the identity ramp of the layer
    refhost::RenderSettings render;       // the frame's settings at draft quality in float
    int layerWidth = 0, layerHeight = 0;  // at render resolution
    int downsample = 1;
};

// A float layer whose red and green hold each pixel's own position in
// full-resolution layer pixels (centres on integers), blue 0, alpha 1.
refhost::Image identityRamp(int width, int height);

// The plan's ramp and settings for a layer of this size rendered with `frame`.
void prepareWarpMaps(WarpMapPlan& maps, int layerWidth, int layerHeight, const refhost::RenderSettings& frame);

// For each pixel of the rendered ramp, its source position in
// render-resolution layer pixels (x, y down) in red and green, and in blue
// how much of its sample lay inside the layer. Where that is 0 the position
// is (-2, -2), out of reach of a bilinear lookup, so that tools give
// transparent black there as the effect does. Alpha 1.
refhost::Image sourcePositions(const refhost::Image& renderedRamp, int downsample);

// The ST map: red S = (x + 0.5) / width, green T = 1 - (y + 0.5) / height
// (or (y + 0.5) / height with originTop), blue the coverage, alpha 1.
refhost::Image stMapImage(const refhost::Image& positions, const WarpMapPlan& maps);

// The offset pass: red source x - pixel x, green source y - pixel y (y
// down), in render-resolution pixels; blue the coverage, alpha 1.
// `outputRect` is where the positions lie in the layer.
refhost::Image uvOffsetImage(const refhost::Image& positions, const Rect& outputRect);

// Writes the maps the plan asks for from the ramp rendered at `frame`, as
// float files placed as `request` places the frame.
void writeWarpMaps(const WarpMapPlan& maps, const refhost::RenderResult& renderedRamp, WriteRequest request, int frame,
                   const std::atomic<bool>* cancel);

}  // namespace vantorelle
