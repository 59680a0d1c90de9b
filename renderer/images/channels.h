// Which of a file's channels make the layer's colour and alpha, found by
// name: R, G, B and A (in either case) and Y, unnamed or of one named layer
// (beauty.R, ...). A missing colour channel is 0 and a missing alpha is
// opaque; Y alone is grey; A alone is a matte with colour 0. Other channels
// (depth, render passes, other layers beside the unnamed one) are not read.
// The table of layouts is in cli/README.md.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantorelle {

struct ChannelMap {
    // Channel indices in the file; -1 where the file has none.
    int red = -1, green = -1, blue = -1, alpha = -1;
    // The span of channels that holds all of them, the only ones read.
    int first = 0, count = 0;
    // The colour is luminance (Y): the output is grey too.
    bool grey = false;
    // The name of the layer the colour comes from ("" unnamed, "beauty", ...).
    std::string layer;
    // Every other channel (render passes, depth, other layers), in file order.
    std::vector<int> extra;
};

// Throws Failure naming the file and its channels when it has nothing the
// layer can show (no colour, luminance or alpha channel), more than one
// named layer and no unnamed one to choose, or colour stored as luminance
// and chroma.
ChannelMap mapChannels(const std::vector<std::string>& names, const std::filesystem::path& path);

}  // namespace vantorelle
