// What the image library's PNG writer makes of a file's description, for
// our own PNG encoder: the chunks before the image data and the compression
// level, so that a file written by either carries the same metadata.
#pragma once

#include <OpenImageIO/imageio.h>

#include <vector>

#include "renderer/images/png/encoder.h"

namespace vantorelle {

// oFFs (the data window's corner); gAMA, and sRGB with cHRM, from
// "oiio:ColorSpace" (Linear, GammaCorrectedN, sRGB); iCCP from
// "ICCProfile"; pHYs from float "XResolution", "YResolution",
// "PixelAspectRatio" and "ResolutionUnit"; tIME from "DateTime"; a tEXt chunk
// for every other string attribute, Artist as Author, DocumentName as
// Title, ImageDescription as Description.
std::vector<PngChunk> pngChunksFor(const OIIO::ImageSpec& spec);

// "png:compressionLevel", else the level of a "compression" of "zip:N" (or
// "deflate:N"), else 6; clamped to 0..9.
int pngLevelFor(const OIIO::ImageSpec& spec);

}  // namespace vantorelle
