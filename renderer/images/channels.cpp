#include "renderer/images/channels.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "renderer/base/errors.h"
#include "renderer/base/text.h"

namespace vantorelle {
namespace {

// The channels of one layer that the renderer knows, by index in the file.
struct LayerChannels {
    std::string name;  // empty: the unnamed layer
    int red = -1, green = -1, blue = -1, alpha = -1, luma = -1, chroma = -1;
    bool showable() const { return red >= 0 || green >= 0 || blue >= 0 || alpha >= 0 || luma >= 0; }
};

// A slot of `layer` for a channel's name without its layer, or null.
// Colour and alpha come in either case; luminance only as Y, since x, y, z
// name the parts of a vector (N.x, N.y, N.z).
int* slotFor(LayerChannels& layer, const std::string& base) {
    const std::string lower = toLower(base);
    if (lower == "r") return &layer.red;
    if (lower == "g") return &layer.green;
    if (lower == "b") return &layer.blue;
    if (lower == "a") return &layer.alpha;
    if (base == "Y") return &layer.luma;
    if (base == "RY" || base == "BY") return &layer.chroma;
    return nullptr;
}

// Layers in the order their first channel comes; the first channel of a
// name wins.
std::vector<LayerChannels> layersOf(const std::vector<std::string>& names) {
    std::vector<LayerChannels> layers;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const size_t dot = name.rfind('.');
        const std::string layerName = dot == std::string::npos ? std::string() : name.substr(0, dot);
        const std::string base = dot == std::string::npos ? name : name.substr(dot + 1);
        auto it = std::find_if(layers.begin(), layers.end(), [&](const auto& l) { return l.name == layerName; });
        if (it == layers.end()) it = layers.insert(layers.end(), LayerChannels{layerName});
        if (int* slot = slotFor(*it, base); slot && *slot < 0) *slot = static_cast<int>(i);
    }
    return layers;
}

// "R, G, Z", shortened for files with dozens of passes.
std::string channelList(const std::vector<std::string>& names) {
    constexpr size_t kShown = 12;
    if (names.size() <= kShown) return fmt::format("{}", fmt::join(names, ", "));
    return fmt::format("{}, ... ({} in all)", fmt::join(names.begin(), names.begin() + kShown, ", "), names.size());
}

// The unnamed layer if it has something to show, else the one named layer that has.
const LayerChannels& chooseLayer(const std::vector<LayerChannels>& layers, const std::vector<std::string>& names,
                                 const std::filesystem::path& path) {
    std::vector<const LayerChannels*> showable;
    for (const auto& l : layers) {
        if (!l.showable()) continue;
        if (l.name.empty()) return l;
        showable.push_back(&l);
    }
    if (showable.size() == 1) return *showable.front();
    if (showable.empty())
        throw Failure(fmt::format(
            "cannot read '{}': it has no colour, luminance or alpha channel (its channels: {}); the renderer reads "
            "R, G, B, A and Y, unnamed or of one layer (name.R, ...)",
            path.string(), channelList(names)));
    std::vector<std::string> layerNames;
    for (const auto* l : showable) layerNames.push_back(l->name);
    throw Failure(fmt::format(
        "cannot read '{}': it holds the layers {} and no unnamed R, G, B, A or Y channel, so which one to render "
        "is not clear; extract one layer first",
        path.string(), fmt::join(layerNames, ", ")));
}

}  // namespace

ChannelMap mapChannels(const std::vector<std::string>& names, const std::filesystem::path& path) {
    const std::vector<LayerChannels> layers = layersOf(names);
    const LayerChannels& layer = chooseLayer(layers, names, path);
    ChannelMap map;
    map.alpha = layer.alpha;
    if (layer.red >= 0 || layer.green >= 0 || layer.blue >= 0) {
        map.red = layer.red;
        map.green = layer.green;
        map.blue = layer.blue;
    } else if (layer.luma >= 0) {
        if (layer.chroma >= 0)
            throw Failure(fmt::format(
                "cannot read '{}': its colour is stored as luminance and chroma (Y, RY, BY), which the renderer "
                "does not read; convert it to R, G, B first",
                path.string()));
        map.red = map.green = map.blue = layer.luma;
        map.grey = true;
    }
    map.layer = layer.name;
    const std::array<int, 4> used = {map.red, map.green, map.blue, map.alpha};
    int first = static_cast<int>(names.size()), last = -1;
    for (int c : used)
        if (c >= 0) {
            first = std::min(first, c);
            last = std::max(last, c);
        }
    map.first = first;
    map.count = last - first + 1;
    for (int i = 0; i < static_cast<int>(names.size()); ++i)
        if (std::find(used.begin(), used.end(), i) == used.end()) map.extra.push_back(i);
    return map;
}

}  // namespace vantorelle
