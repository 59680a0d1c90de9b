// Image files read into the host's worlds, through OpenImageIO.
//
// Reading keeps colour straight: PNG and TIFF are read with unassociated
// alpha; files whose colour is premultiplied (EXR) are divided by alpha.
// Channels are found by name (renderer/images/channels.h). The layer is the
// data window; where it lies in the frame is kept beside it (ImageWindows,
// renderer/images/image_file.h, which also maps 16-bit values).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "refhost/refhost.h"
#include "renderer/images/image_file.h"

namespace vantorelle {

// Opens the file and reads its header only. Throws Failure naming the file
// (missing, unreadable, not an image, too large for maxPixels, no channel
// that can be shown, windows beyond the coordinates a file can hold).
ImageFileInfo probeImage(const std::filesystem::path& path, int64_t maxPixels);

// True when a file with these attributes (ImageFileInfo::attributes) stores
// its colour premultiplied by alpha (EXR, associated TIFF), which reading
// divides back; false for straight colour (PNG, unassociated TIFF).
bool premultipliedColour(const OIIO::ParamValueList& attributes);

// Reads the whole first image into a world of `depth`, else of the file's
// own depth: the same pixels as refhost::convertDepth of the file's own
// world, without holding both. The file is read a strip of rows at a time.
refhost::Image readImage(const std::filesystem::path& path, int64_t maxPixels, ImageFileInfo* info = nullptr,
                         std::optional<refhost::Depth> depth = std::nullopt);

// The file's channels `indices` as float images of kChannelsPerPassGroup
// channels each (the last one padded with 0), alpha full: render passes
// ready to be warped like colour. Read a strip of rows at a time.
std::vector<refhost::Image> readPassGroups(const std::filesystem::path& path, const std::vector<int>& indices,
                                           int64_t maxPixels);

}  // namespace vantorelle
