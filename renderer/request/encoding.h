// How an output file stores its pixels when the user chooses: the data type
// (--data-type), the compression (--compression) and tiles (--tile). What
// each format allows is in its row of renderer/formats/still_formats.cpp; unset fields
// leave the format's own defaults as they always were.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "renderer/base/errors.h"
#include "renderer/formats/still_formats.h"

namespace vantorelle {

struct TileSize {
    int width = 0, height = 0;
};

struct FileEncoding {
    std::optional<FilePixel> dataType;  // unset: the format's rule for the render depth
    std::string compression;            // empty: the writer's default; else a name of the format's row, as given
    std::optional<TileSize> tile;       // unset: scanlines
};

// uint8|uint16|half|float.
FilePixel parseDataType(std::string_view text, std::string_view what);
// "W,H", whole pixels from 1 to 65536.
TileSize parseTileSize(std::string_view text, std::string_view what);

// The name of a file pixel type as --data-type writes it.
const char* dataTypeName(FilePixel pixel);

// Throws UsageError when `format` cannot store what `encoding` asks for:
// a data type it cannot hold, a compression it does not know (the message
// lists those it does), tiles it cannot write or of a size it cannot take.
void checkEncoding(const ImageFormat& format, const FileEncoding& encoding);

// The compression's name without its level ("dwaa:45" is dwaa), in lower case.
std::string compressionName(std::string_view compression);

}  // namespace vantorelle
