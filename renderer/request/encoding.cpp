/*
 * Reads the text of the options that say how an output file stores its pixels, and checks the
 * result against what the format's row allows. parseDataType() and parseTileSize() only settle
 * what was typed, without knowing the format. checkEncoding() then tests the data type, the
 * compression and the tiles in turn, and the first that does not fit throws a UsageError; an unset
 * field is not checked.
 */
#include "renderer/request/encoding.h"

#include <fmt/format.h>

#include <algorithm>

#include "renderer/base/text.h"
#include "renderer/request/values.h"

namespace vantorelle {
namespace {

// ".exr files", for messages.
std::string filesOf(const ImageFormat& format) { return fmt::format("{} files", format.extensions.front()); }

// "a, b or c"
std::string listed(const std::vector<std::string>& names) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        // For three names the separators are a comma and then 'or'; one name stands alone, and no
        // names give an empty text.
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += names[i];
    }
    return list;
}

std::vector<std::string> dataTypeNames(const ImageFormat& format) {
    std::vector<std::string> names;
    for (const FilePixel p : format.dataTypes) names.emplace_back(dataTypeName(p));
    return names;
}

// The formats (by extension) that write tiles.
std::vector<std::string> tiledFormats() {
    std::vector<std::string> names;
    for (const ImageFormat& f : imageFormats())
        if (f.tiles) names.push_back(f.extensions.front());
    return names;
}

void checkCompression(const ImageFormat& format, const std::string& text) {
    const std::string what = "--compression";
    if (format.compressions.empty())
        throw UsageError(fmt::format("{}: {} take no compression choice", what, filesOf(format)));
    // The level is cut off first, so 'DWAA:45' is looked up as dwaa.
    const std::string name = compressionName(text);
    const bool known =
        std::find(format.compressions.begin(), format.compressions.end(), name) != format.compressions.end();
    const auto& levelled = format.compressionsWithLevel;
    const bool takesLevel = std::find(levelled.begin(), levelled.end(), name) != levelled.end();
    // Built before the checks because two of the messages below quote it.
    std::string choices = listed(format.compressions);
    // Here the compressions are themselves levels, so the first and last entries are shown as the
    // range; this relies on the row listing them in order.
    if (format.compressionIsLevel)
        choices = fmt::format("a level from {} to {}", format.compressions.front(), format.compressions.back());
    if (!levelled.empty())
        choices += fmt::format(" ({} take a level from {} to {}, as {}:45)", listed(levelled),
                               format.minCompressionLevel, format.maxCompressionLevel, levelled.front());
    if (!known)
        throw UsageError(
            fmt::format("{}: '{}' is not a compression {} know; use {}", what, text, filesOf(format), choices));
    // Without a colon there is nothing more to check. In dwaa:45 the colon is at position 4 and
    // the level is read from position 5.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return;
    if (!takesLevel) throw UsageError(fmt::format("{}: '{}': {} takes no level; use {}", what, text, name, choices));
    const double level = parseNumber(std::string_view(text).substr(colon + 1), what);
    if (level < format.minCompressionLevel || level > format.maxCompressionLevel)
        throw UsageError(fmt::format("{}: '{}': the level of {} runs from {} to {}", what, text, name,
                                     format.minCompressionLevel, format.maxCompressionLevel));
}

}  // namespace

FilePixel parseDataType(std::string_view text, std::string_view what) {
    // Case and surrounding blanks do not matter, but the message quotes the text as typed.
    const std::string t = toLower(trim(text));
    if (t == "uint8") return FilePixel::U8;
    if (t == "uint16") return FilePixel::U16;
    if (t == "half") return FilePixel::Half;
    if (t == "float") return FilePixel::F32;
    throw UsageError(fmt::format("{}: '{}' is not a data type; use uint8, uint16, half or float", what, text));
}

TileSize parseTileSize(std::string_view text, std::string_view what) {
    const auto parts = splitOn(text, ',');
    const std::string shape =
        fmt::format("{}: '{}' is not a tile size; write WIDTH,HEIGHT in pixels (for example 64,64)", what, text);
    if (parts.size() != 2) throw UsageError(shape);
    // parseInteger's own complaint is replaced by one that shows the whole text and the limits,
    // whichever side was wrong.
    try {
        return {static_cast<int>(parseInteger(parts[0], what, 1, 65536)),
                static_cast<int>(parseInteger(parts[1], what, 1, 65536))};
    } catch (const UsageError&) {
        throw UsageError(shape + "; each side from 1 to 65536");
    }
}

const char* dataTypeName(FilePixel pixel) {
    switch (pixel) {
        case FilePixel::U8: return "uint8";
        case FilePixel::U16: return "uint16";
        case FilePixel::Half: return "half";
        case FilePixel::F32: return "float";
    }
    // Reached only by a value that is none of the enumerators.
    return "float";
}

std::string compressionName(std::string_view compression) {
    // With no colon, find gives npos and substr keeps the whole text.
    return toLower(trim(compression.substr(0, compression.find(':'))));
}

void checkEncoding(const ImageFormat& format, const FileEncoding& encoding) {
    if (encoding.dataType &&
        std::find(format.dataTypes.begin(), format.dataTypes.end(), *encoding.dataType) == format.dataTypes.end())
        throw UsageError(fmt::format("--data-type: {} cannot hold {}; they hold {}", filesOf(format),
                                     dataTypeName(*encoding.dataType), listed(dataTypeNames(format))));
    if (!encoding.compression.empty()) checkCompression(format, encoding.compression);
    if (encoding.tile) {
        if (!format.tiles)
            throw UsageError(
                fmt::format("--tile: {} are not tiled; {} files are", filesOf(format), listed(tiledFormats())));
        // Each side is tested alone: with a multiple of 16, a size of 64,100 is refused because
        // 100 leaves 4.
        const int m = format.tileMultiple;
        if (encoding.tile->width % m != 0 || encoding.tile->height % m != 0)
            throw UsageError(fmt::format("--tile: {},{}: the tiles of {} are multiples of {} pixels on each side",
                                         encoding.tile->width, encoding.tile->height, filesOf(format), m));
    }
}

}  // namespace vantorelle
