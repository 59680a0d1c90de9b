// The help texts made from the format, container and codec tables, so that
// a new row shows in the help by itself.
#pragma once

#include <string>

#include "renderer/formats/still_formats.h"

namespace vantorelle {

// "EXR", for the help: a format by its extension.
std::string formatLabel(const ImageFormat& f);

// -o: the still formats' and the containers' extensions.
std::string outputHelp();

// --compression: the compressions of every format.
std::string compressionHelp();

// --tile: the formats that write tiles.
std::string tileHelp();

// --codec: the codecs, and each container's default.
std::string codecHelp();

// --crf: the codecs that take a rate factor, its range and their defaults.
std::string crfHelp();

}  // namespace vantorelle
