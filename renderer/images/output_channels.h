// Which channels an output holds: the input's colour as it came (RGB, or
// grey from Y), alpha where the input had it, --alpha asks for it or there
// is no colour at all (a matte), and the input's other channels (render
// passes, depth, other layers) under their own names where the format holds
// them. Passes are warped with the same field as the colour, three at a time
// as the colour of an image whose alpha is full, so that no alpha weights
// them.
#pragma once

#include <string>
#include <vector>

#include "renderer/images/channels.h"
#include "renderer/formats/still_formats.h"

namespace vantorelle {

// What a file's channels hold, as the renderer reads them.
struct InputChannels {
    bool colour = true;  // R, G, B or Y; else a matte (alpha alone)
    bool grey = false;   // the colour is Y
    bool alpha = true;
    std::string layer;                    // the colour's layer name ("" unnamed)
    std::vector<std::string> extraNames;  // every other channel, in file order
    std::vector<int> extraIndices;        // their indices in the file

    bool operator==(const InputChannels&) const = default;
};

InputChannels inputChannels(const ChannelMap& map, const std::vector<std::string>& names);

// The channels a pass group image carries: R, G, B (alpha is always full).
constexpr int kChannelsPerPassGroup = 3;

struct OutputChannels {
    bool grey = false;                    // one colour channel (Y) instead of R, G, B
    bool alpha = true;                    // without it colour is composited over black
    std::vector<std::string> names;       // colour and alpha, in file order
    std::vector<std::string> extraNames;  // the passes written after them
    std::vector<int> extraIndices;        // their indices in the input file

    int count() const { return static_cast<int>(names.size() + extraNames.size()); }
    int passGroups() const {
        return static_cast<int>((extraNames.size() + kChannelsPerPassGroup - 1) / kChannelsPerPassGroup);
    }
};

struct ChannelRequest {
    bool alpha = false;       // --alpha: write alpha even where the input has none
    bool colourOnly = false;  // --colour-only: leave the passes out
};

// The output's channels. `warnings` gets a line for passes left out (asked
// for, or a format that holds colour and alpha only).
OutputChannels outputChannels(const InputChannels& in, const ImageFormat& format, const ChannelRequest& request,
                              std::vector<std::string>& warnings);

}  // namespace vantorelle
