/*
 * Keeps one table of image formats and answers from it which row fits a file's extension or a
 * library's format name, and which pixel type a render is stored with. The lookups go through
 * formatTable and hand out references or pointers into it, which stay valid for the rest of the
 * run because the table is a constant static. Reading and writing in imageio.cpp take their
 * per-format behaviour from the same rows.
 */
#include "cli/image_formats.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/image_guards.h"
#include "cli/options.h"
#include "cli/text.h"

namespace vantorelle {
namespace {

using enum FilePixel;

// Built on first use, so that it is there whenever it is asked for.
const std::vector<ImageFormat>& formatTable() {
    static const std::vector<ImageFormat> formats = {
        {
            .libraryName = "png",
            .extensions = {".png"},
            .alpha = AlphaStorage::Straight,
            .pixels = {.u8 = U8, .u16 = U16, .f32 = U16, .halfInput = U16},  // no float: float renders write 16 bits
            .ownEncoder = true,
        },
        {
            .libraryName = "tiff",
            .extensions = {".tif", ".tiff"},
            .alpha = AlphaStorage::Straight,
            .pixels = {.u8 = U8, .u16 = U16, .f32 = F32, .halfInput = F32},
            .harmlessCloseMessage = "failed TIFFWriteCustomDirectory() of the Exif data",
        },
        {
            .libraryName = "openexr",
            .extensions = {".exr"},
            .alpha = AlphaStorage::Premultiplied,
            // Half for 8-bit renders and for float renders of half inputs.
            .pixels = {.u8 = Half, .u16 = F32, .f32 = F32, .halfInput = Half},
            .holdsWindows = true,
            .checkHeader = checkExrHeader,
        },
        {
            .libraryName = "jpeg",
            .extensions = {".jpg", ".jpeg"},
            .alpha = AlphaStorage::None,
            .pixels = {.u8 = U8, .u16 = U8, .f32 = U8, .halfInput = U8},
            .writeAttributes = {{"Compression", "jpeg:95"}},
            .prepareBytes = jpegWithoutMetadata,
        },
    };
    return formats;
}

std::string lowerExtension(const std::filesystem::path& path) { return toLower(path.extension().string()); }

// Compares whole strings, so the extension must come lowercased and with its dot, as
// lowerExtension returns it.
const ImageFormat* formatWithExtension(const std::string& lowerExt) {
    for (const ImageFormat& f : formatTable())
        if (std::find(f.extensions.begin(), f.extensions.end(), lowerExt) != f.extensions.end()) return &f;
    return nullptr;
}

// ".png, .tif, .exr or .jpg"
std::string suggestedExtensions() {
    const auto& formats = formatTable();
    std::string list;
    for (size_t i = 0; i < formats.size(); ++i) {
        // With four rows, ", " goes before the second and third and " or " before the last.
        if (i > 0) list += i + 1 == formats.size() ? " or " : ", ";
        list += formats[i].extensions.front();
    }
    return list;
}

}  // namespace

FilePixel ImageFormat::pixelFor(refhost::Depth renderDepth, bool inputWasHalf) const {
    switch (renderDepth) {
        case refhost::Depth::U8: return pixels.u8;
        case refhost::Depth::U16: return pixels.u16;
        // Only a float render looks at the input: from a half input it is stored as Half in EXR
        // but as F32 in TIFF.
        case refhost::Depth::F32: return inputWasHalf ? pixels.halfInput : pixels.f32;
    }
    return pixels.f32;
}

const std::vector<ImageFormat>& imageFormats() { return formatTable(); }

// Null means that no row has the name; filePixelFor then goes by the render depth and windowsOf
// uses plain windows.
const ImageFormat* formatNamed(std::string_view libraryName) {
    for (const ImageFormat& f : formatTable())
        if (libraryName == f.libraryName) return &f;
    return nullptr;
}

const ImageFormat& outputImageFormat(const std::filesystem::path& path) {
    const std::string ext = lowerExtension(path);
    // "shot.EXR" is looked up as ".exr"; a name without an extension gives an empty string, which
    // no row lists, and so throws.
    if (const ImageFormat* f = formatWithExtension(ext)) return *f;
    throw UsageError(
        fmt::format("-o: '{}': unknown output extension '{}'; use {}", path.string(), ext, suggestedExtensions()));
}

}  // namespace vantorelle
