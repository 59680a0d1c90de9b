// Writing a frame as a PNG file through the parallel encoder
// (renderer/images/png/encoder.h), with the metadata the image library's PNG writer would
// give it (renderer/images/png/metadata.h).
#pragma once

#include <OpenImageIO/imageio.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "renderer/images/pixels.h"
#include "refhost/refhost.h"

namespace vantorelle {

struct PngFileResult {
    std::string problem;     // empty: every byte was written and the file holds exactly them
    int error = 0;           // errno of a failed write, for naming the room that ran out
    bool cancelled = false;  // `cancel` became true: nothing more was written
};

// Writes into the existing, empty file `path` (a temporary: it is truncated).
// The ImageSpec argument describes the file as the library's writer would take it
// (size, channels, metadata, "png:compressionLevel"). Every write is
// checked, and the file's size is compared with the bytes written once it
// is closed.
PngFileResult writePngFile(const std::filesystem::path& path, const refhost::Image& image, const FileLayout& layout,
                           const OIIO::ImageSpec& spec, int threads, const std::atomic<bool>* cancel);

// The rows of `image` in a file's layout, as the PNG encoder takes them.
void pngRows(const refhost::Image& image, const FileLayout& layout, int y0, int y1, uint8_t* out);

}  // namespace vantorelle
