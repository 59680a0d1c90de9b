// What `vantorelle preview INPUT` opens: a still image, a numbered sequence
// (name.####.exr, as the renderer reads it) or a movie, with its first frame
// and how the others are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "preview/session.h"
#include "renderer/images/image_file.h"
#include "refhost/refhost.h"

namespace vantorelle::preview {

struct PreviewInput {
    refhost::Image layer;                 // the still, or the first frame
    ImageFileInfo info;                   // its file's (none for a movie)
    std::optional<ImageWindows> windows;  // its file's; unset (a movie): the layer is the frame
    std::optional<InputFrames> frames;    // a sequence's or a movie's; unset for a still
    std::filesystem::path saveTarget;     // Save's default name, absolute
};

// Throws Failure naming the file (or the sequence) that cannot be read.
PreviewInput openPreviewInput(const std::string& input, int64_t maxPixels);

}  // namespace vantorelle::preview
