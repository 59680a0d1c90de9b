// Judgements of an input file made around the image library's opening of it:
// that it can be read at all, that the size it claims is within the limits,
// and the format-specific guards the format table names. Each throws Failure
// naming the file.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vantorelle {

// Missing, not a regular file (a folder, a named pipe, a device),
// unreadable or empty: things the library would only report vaguely, or
// wait on for ever.
void checkReadable(const std::filesystem::path& path);

// A claimed width and height: at least one pixel, no side beyond
// kMaxImageSide, no more pixels than maxPixels.
void checkClaimedSize(const std::filesystem::path& path, int64_t width, int64_t height, int64_t maxPixels);

// The header as the library opened it: the size, and a flat image (no
// volume, no deep samples).
void checkOpenedSize(const std::filesystem::path& path, const OIIO::ImageSpec& spec, int64_t maxPixels);

// EXR: the data window of the first part's header, judged before the
// library opens the file. Does nothing for other files.
void checkExrHeader(const std::filesystem::path& path, int64_t maxPixels);

// PNG: every chunk present whole, with a right checksum, up to the image
// data (the header) or up to IEND (the whole file, before its pixels are
// read); damage is refused here, before the PNG library prints a line of its
// own. Do nothing for other files.
void checkPngHeaderChunks(const std::filesystem::path& path, int64_t maxPixels);
void checkPngChunks(const std::filesystem::path& path);

// JPEG: the file's bytes without its metadata segments. Returns an empty
// vector when the file is not a JPEG.
std::vector<unsigned char> jpegWithoutMetadata(const std::filesystem::path& path);

// JPEG: what the renderer reads of the metadata segments it keeps from the
// image library: the orientation (Exif's, in APP1) and the ICC profile
// (APP2, joined from its pieces; left out when a piece is missing or
// misnumbered), added to `attributes` as "Orientation" and "ICCProfile".
// Does nothing for other files.
void addJpegAttributes(const std::filesystem::path& path, OIIO::ParamValueList& attributes);

// Input guards of the formats that have them, by the format's library name,
// each recognising its own files by their first bytes and doing nothing for
// others: a judgement of the header before the library opens the file
// (throws Failure), and the bytes the library is to read instead of the file
// (empty: the file itself), and attributes read beside the library.
struct InputGuards {
    const char* libraryName;
    void (*checkHeader)(const std::filesystem::path& path, int64_t maxPixels) = nullptr;
    // A judgement of the whole file before its pixels are read (not when only its header is).
    void (*checkData)(const std::filesystem::path& path) = nullptr;
    std::vector<unsigned char> (*prepareBytes)(const std::filesystem::path& path) = nullptr;
    // Attributes the format's own reading adds to those the library read.
    void (*addAttributes)(const std::filesystem::path& path, OIIO::ParamValueList& attributes) = nullptr;
};
const std::vector<InputGuards>& inputGuards();

}  // namespace vantorelle
