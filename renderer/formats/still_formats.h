// The image formats the renderer reads and writes, one row each: everything
// that differs between formats lives in the table in still_formats.cpp, and
// reading, writing and the choice of output format consult it. A new format
// is a new row (and, where its files need judging before the image library
// opens them, a guard in renderer/images/guards.cpp). Movie containers have
// rows of their own (movie_containers.h), each with an ImageFormat row for
// its frames.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "renderer/formats/image_format.h"

namespace vantorelle {

// Every still format, in the order they are suggested.
const std::vector<ImageFormat>& imageFormats();

// The row for the image library's name of a still format, or null.
const ImageFormat* formatNamed(std::string_view libraryName);

// The format an output name asks for: a still format's row, or a movie
// container's row for its frames. Throws UsageError for an extension the
// renderer does not write.
const ImageFormat& outputImageFormat(const std::filesystem::path& path);

}  // namespace vantorelle
