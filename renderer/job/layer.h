// What the effect renders on: the layer's size and depth, whether the input
// file stores half floats, and where the layer lies in the frame. The layer
// is the file's data window; positions are given in the frame's coordinates
// (its display window).
#pragma once

#include <optional>
#include <string>

#include "renderer/images/image_file.h"
#include "renderer/images/output_channels.h"
#include "refhost/refhost.h"

namespace vantorelle {

struct Layer {
    int width = 0, height = 0;
    refhost::Depth depth = refhost::Depth::U8;
    bool half = false;
    ImageWindows windows;
    InputChannels channels;   // the test card: R, G, B, A
    std::string colourSpace;  // the file's own tag, as its reader names it (empty: none)
};

// The layer of an image file, from its header.
Layer layerOf(const ImageFileInfo& info);

// A layer without a file header: `width` x `height` at `depth` of R, G, B
// and A (the test card, an array, a movie's frames, the preview's image),
// filling its frame unless `windows` place it.
Layer layerOf(int width, int height, refhost::Depth depth, bool half = false,
              const std::optional<ImageWindows>& windows = std::nullopt);

}  // namespace vantorelle
