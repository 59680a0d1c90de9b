/*
 * Builds an image whose pixels hold their own coordinates and turns its rendered result into ST
 * and UV-offset files. prepareWarpMaps has to run first, since it fills the plan with the ramp,
 * the settings and the render-resolution size that the later steps read. For each frame
 * writeWarpMaps passes the rendered ramp to sourcePositions, which scales it and moves the
 * coverage from alpha to blue. Both map builders start from that one image and take the coverage
 * from blue, so they cannot be given the rendered ramp itself.
 */
#include "renderer/job/warp_maps.h"

#include <fmt/format.h>

namespace vantorelle {
using refhost::Depth;
using refhost::Image;

namespace {

// Where a sample lay wholly outside the layer: out of reach of a bilinear
// lookup (which reaches one pixel beyond the last centre).
constexpr float kOutside = -2.0f;

// Rounds up, so a partly filled last pixel still counts: 1921 columns at a factor of 2 give 961.
// Needs v >= 0 and d > 0.
int ceilDiv(int v, int d) { return (v + d - 1) / d; }

}  // namespace

Image identityRamp(int width, int height) {
    Image ramp(Depth::F32, width, height);
    for (int y = 0; y < height; ++y) {
        PixelFloat* row = ramp.row<PixelFloat>(y);
        // Pixels are laid out alpha first, so x lands in red and y in green.
        for (int x = 0; x < width; ++x) row[x] = {1.0f, static_cast<float>(x), static_cast<float>(y), 0.0f};
    }
    return ramp;
}

void prepareWarpMaps(WarpMapPlan& maps, int layerWidth, int layerHeight, const refhost::RenderSettings& frame) {
    maps.ramp = identityRamp(layerWidth, layerHeight);
    // The whole of `frame` is copied before quality and depth are overridden; copied later, it
    // would undo both.
    maps.render = frame;
    maps.render.quality = kQualityLow;  // the bilinear sample: a ramp comes back as the position itself
    maps.render.depth = Depth::F32;
    maps.downsample = frame.downsampleX;
    maps.layerWidth = ceilDiv(layerWidth, frame.downsampleX);
    maps.layerHeight = ceilDiv(layerHeight, frame.downsampleY);
}

Image sourcePositions(const Image& renderedRamp, int downsample) {
    Image out(Depth::F32, renderedRamp.width(), renderedRamp.height());
    // The host's 1/N layer holds the mean of each pixel's box of the ramp:
    // the full-resolution position N * j of render pixel j.
    const double scale = 1.0 / downsample;
    for (int y = 0; y < out.height(); ++y) {
        const PixelFloat* in = renderedRamp.row<PixelFloat>(y);
        PixelFloat* row = out.row<PixelFloat>(y);
        for (int x = 0; x < out.width(); ++x) {
            const float coverage = in[x].alpha;
            // Any coverage above 0 keeps its position, however small; only an exact 0 gets the
            // outside marker.
            if (coverage > 0.0f)
                row[x] = {1.0f, static_cast<float>(in[x].red * scale), static_cast<float>(in[x].green * scale),
                          coverage};
            else
                row[x] = {1.0f, kOutside, kOutside, 0.0f};
        }
    }
    return out;
}

Image stMapImage(const Image& positions, const WarpMapPlan& maps) {
    Image out(Depth::F32, positions.width(), positions.height());
    const double w = maps.layerWidth, h = maps.layerHeight;
    for (int y = 0; y < out.height(); ++y) {
        const PixelFloat* in = positions.row<PixelFloat>(y);
        PixelFloat* row = out.row<PixelFloat>(y);
        for (int x = 0; x < out.width(); ++x) {
            // The half moves from centres on integers to edges at 0 and 1: in a layer 1920 wide, x
            // = 0 gives 0.5 / 1920. The outside marker -2 gives -1.5 / w, still below 0.
            const double s = (double{in[x].red} + 0.5) / w;
            const double fromTop = (double{in[x].green} + 0.5) / h;
            const double t = maps.originTop ? fromTop : 1.0 - fromTop;
            row[x] = {1.0f, static_cast<float>(s), static_cast<float>(t), in[x].blue};
        }
    }
    return out;
}

Image uvOffsetImage(const Image& positions, const Rect& outputRect) {
    Image out(Depth::F32, positions.width(), positions.height());
    for (int y = 0; y < out.height(); ++y) {
        const PixelFloat* in = positions.row<PixelFloat>(y);
        PixelFloat* row = out.row<PixelFloat>(y);
        // The output may start away from the layer's origin: with left = -10, column 0 is pixel
        // -10, and a source x of 5 gives an offset of 15.
        const double pixelY = static_cast<double>(outputRect.top) + y;
        for (int x = 0; x < out.width(); ++x) {
            const double pixelX = static_cast<double>(outputRect.left) + x;
            row[x] = {1.0f, static_cast<float>(double{in[x].red} - pixelX),
                      static_cast<float>(double{in[x].green} - pixelY), in[x].blue};
        }
    }
    return out;
}

// `request` is taken by value, so forcing the float format leaves the caller's own request as it
// was.
void writeWarpMaps(const WarpMapPlan& maps, const refhost::RenderResult& renderedRamp, WriteRequest request, int frame,
                   const std::atomic<bool>* cancel) {
    const Image positions = sourcePositions(renderedRamp.output, maps.downsample);
    request.pixel = FilePixel::F32;  // half floats would hold a position to a pixel or worse
    if (maps.stMap) writeImageAtomic(maps.stMap->fileFor(frame), stMapImage(positions, maps), request, cancel);
    if (maps.uvOffset)
        writeImageAtomic(maps.uvOffset->fileFor(frame), uvOffsetImage(positions, renderedRamp.outputRect), request,
                         cancel);
}

}  // namespace vantorelle
