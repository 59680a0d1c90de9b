/*
 * Settles which channels an output file gets and under what names. inputChannels boils a file's
 * channel map down to a few flags and the leftover channels; outputChannels weighs those against
 * the format and the user's request, and adds a warning for what is asked for or present but
 * cannot be written.
 */
#include "renderer/images/output_channels.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vantorelle {

InputChannels inputChannels(const ChannelMap& map, const std::vector<std::string>& names) {
    InputChannels in;
    in.colour = map.red >= 0 || map.green >= 0 || map.blue >= 0;
    in.grey = map.grey;
    in.alpha = map.alpha >= 0;
    in.layer = map.layer;
    for (int i : map.extra) {
        // An index outside `names` throws std::out_of_range here; names and indices grow together,
        // so entry i of one belongs to entry i of the other.
        in.extraNames.push_back(names.at(static_cast<size_t>(i)));
        in.extraIndices.push_back(i);
    }
    return in;
}

OutputChannels outputChannels(const InputChannels& in, const ImageFormat& format, const ChannelRequest& request,
                              std::vector<std::string>& warnings) {
    OutputChannels out;
    out.grey = in.grey;
    out.alpha = format.holdsAlpha() && (in.alpha || request.alpha || !in.colour);
    // A colour layer called "beauty" gives "beauty.R"; an unnamed one gives plain "R".
    const std::string prefix = in.layer.empty() ? std::string() : in.layer + ".";
    if (out.grey) {
        out.names.push_back(prefix + "Y");
    } else {
        for (const char* c : {"R", "G", "B"}) out.names.push_back(prefix + c);
    }
    if (out.alpha) out.names.push_back(prefix + "A");
    if (request.alpha && !format.holdsAlpha())
        warnings.push_back(fmt::format("--alpha: a {} file holds no alpha; the colour is composited over black",
                                       format.extensions.front()));
    if (in.extraNames.empty()) return out;
    const std::string list = fmt::format("{}", fmt::join(in.extraNames, ", "));
    // Tested before the format, so a user who gave --colour-only is not advised to give it.
    if (request.colourOnly) {
        warnings.push_back(fmt::format("--colour-only: the channels {} are left out", list));
    } else if (!format.holdsPasses) {
        warnings.push_back(
            fmt::format("the channels {} are left out: a {} file holds colour and alpha only; "
                        "write .exr to keep them, or give --colour-only",
                        list, format.extensions.front()));
    } else {
        out.extraNames = in.extraNames;
        out.extraIndices = in.extraIndices;
    }
    return out;
}

}  // namespace vantorelle
