// What the image library's PNG writer makes of a file's description, for
// our own PNG encoder: the chunks before the image data and the compression
// level, so that a file written by either carries the same metadata.
#pragma once

#include <OpenImageIO/imageio.h>

#include <optional>
#include <string>
#include <vector>

#include "renderer/images/png/encoder.h"

namespace vantorelle {

// oFFs (the data window's corner); gAMA, and sRGB with cHRM, from
// "oiio:ColorSpace" (Linear, GammaCorrectedN, sRGB); iCCP from
// "ICCProfile"; pHYs from float "XResolution", "YResolution",
// "PixelAspectRatio" and "ResolutionUnit" (text, or the Exif number); eXIf
// from "Orientation"; tIME
// from "DateTime"; a tEXt chunk for every other string attribute (iTXt, in
// UTF-8, for text beyond ASCII), Artist as Author, DocumentName as
// Title, ImageDescription as Description.
std::vector<PngChunk> pngChunksFor(const OIIO::ImageSpec& spec);

// The keyword a text attribute is recorded under (Artist as Author,
// DocumentName as Title, ImageDescription as Description, others by their
// name), in Latin-1 as PNG has it; nothing when PNG cannot hold the name: a
// keyword is 1 to 79 printable Latin-1 characters, without a space at
// either end. A name in UTF-8 is converted (Ü is one character); bytes that
// are no UTF-8 are taken as Latin-1 already, as a PNG's own keywords read.
std::optional<std::string> pngKeywordFor(const std::string& attributeName);

// "png:compressionLevel", else the level of a "compression" of "zip:N" (or
// "deflate:N"), else 6; clamped to 0..9.
int pngLevelFor(const OIIO::ImageSpec& spec);

}  // namespace vantorelle
