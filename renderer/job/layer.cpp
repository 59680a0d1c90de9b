/*
 * Builds a Layer either by copying what an image file's header gave or from plain numbers, for
 * pixels that have no header.
 */
#include "renderer/job/layer.h"

namespace vantorelle {

Layer layerOf(const ImageFileInfo& info) {
    Layer layer;
    layer.width = info.width;
    layer.height = info.height;
    layer.depth = info.depth;
    layer.half = info.halfFloat;
    layer.windows = info.windows;
    layer.channels = info.layout;
    layer.colourSpace = std::string(info.attributes.get_string("oiio:ColorSpace"));
    return layer;
}

Layer layerOf(int width, int height, refhost::Depth depth, bool half, const std::optional<ImageWindows>& windows) {
    // Channels and colour space keep their defaults; openMovieInput corrects the alpha on the
    // returned layer.
    Layer layer;
    layer.width = width;
    layer.height = height;
    layer.depth = depth;
    layer.half = half;
    layer.windows = windows.value_or(plainWindows(width, height));
    return layer;
}

}  // namespace vantorelle
