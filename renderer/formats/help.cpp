/*
 * Builds the help texts of the output options from the tables of image formats, movie containers
 * and codecs, so that they follow a change in those tables. A format or container is shown by its
 * first extension, so that list must not be empty. Each text is built anew on each call.
 */
#include "renderer/formats/help.h"

#include <fmt/format.h>

#include <cctype>
#include <vector>

#include "renderer/formats/movie_codecs.h"
#include "renderer/formats/movie_containers.h"

namespace vantorelle {
namespace {

// "a and b", "a, b and c"
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        // With three items, the second gets ", " before it (2 is not 3) and the third " and ".
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace

std::string formatLabel(const ImageFormat& f) {
    // Drops the leading dot, so ".exr" gives "EXR".
    std::string label = f.extensions.front().substr(1);
    for (char& c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return label == "TIF" ? "TIFF" : label;
}

std::string outputHelp() {
    std::string stills, movies;
    for (const ImageFormat& f : imageFormats()) stills += (stills.empty() ? "" : " ") + f.extensions.front();
    for (const MovieContainer& c : movieContainers())
        movies += (movies.empty() ? "" : " ") + c.frames.extensions.front();
    return fmt::format("Output image ({}) or movie ({}); a sequence pattern when the input is one or --frames is given",
                       stills, movies);
}

std::string compressionHelp() {
    std::string help;
    for (const ImageFormat& f : imageFormats()) {
        if (f.compressions.empty()) continue;
        // Asked only after formats without compressions are skipped, so they leave no stray
        // separator.
        if (!help.empty()) help += "; ";
        if (f.compressionIsLevel) {
            // Only the two ends of the list are shown, so levels must be listed in order: 1, 2, 3
            // reads "1-3".
            help += fmt::format("{} level {}-{}", formatLabel(f), f.compressions.front(), f.compressions.back());
            continue;
        }
        help += formatLabel(f) + " ";
        for (size_t i = 0; i < f.compressions.size(); ++i) help += (i ? "|" : "") + f.compressions[i];
        // The first compression that takes a level serves as the example of how to write one.
        if (!f.compressionsWithLevel.empty()) help += fmt::format(" ({}:45)", f.compressionsWithLevel.front());
    }
    return help + " (default: the writer's)";
}

std::string tileHelp() {
    std::string formats;
    for (const ImageFormat& f : imageFormats())
        if (f.tiles) formats += (formats.empty() ? "" : ", ") + formatLabel(f);
    return fmt::format("Write tiles of W x H pixels ({}) instead of scanlines", formats);
}

std::string codecHelp() {
    std::string defaults;
    for (const MovieContainer& c : movieContainers())
        defaults += fmt::format("{}{} {}", defaults.empty() ? "" : ", ", c.frames.extensions.front(), c.defaultCodec);
    return fmt::format("Movie codec: {} (default: {})", codecNames(), defaults);
}

std::string crfHelp() {
    std::vector<std::string> names, defaults;
    for (const MovieCodecInfo& c : movieCodecInfos())
        if (c.rateFactor) {
            // Name and default are added in the same pass, so both lists keep one order: codecs x
            // and y with defaults 18 and 30 read "x and y" and "18 and 30".
            names.emplace_back(c.name);
            defaults.push_back(std::to_string(c.defaultCrf));
        }
    return fmt::format("Rate factor of {}, {} (lossless) to {} (default {})", joined(names), kMinRateFactor,
                       kMaxRateFactor, joined(defaults));
}

}  // namespace vantorelle
