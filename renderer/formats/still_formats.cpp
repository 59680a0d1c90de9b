#include "renderer/formats/still_formats.h"

#include <fmt/format.h>

#include <algorithm>

#include "renderer/base/errors.h"
#include "renderer/base/text.h"
#include "renderer/formats/movie_containers.h"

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
            .dataTypes = {U8, U16},
            .compressions = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},  // the deflate level
            .compressionAttribute = "png:compressionLevel",
            .compressionIsLevel = true,
        },
        {
            .libraryName = "tiff",
            .extensions = {".tif", ".tiff"},
            .alpha = AlphaStorage::Straight,
            .pixels = {.u8 = U8, .u16 = U16, .f32 = F32, .halfInput = F32},
            .harmlessCloseMessage = "failed TIFFWriteCustomDirectory() of the Exif data",
            .dataTypes = {U8, U16, F32},  // half is written as float by the TIFF writer
            .compressions = {"none", "lzw", "zip"},
            .tiles = true,
            .tileMultiple = 16,  // as the TIFF library requires
        },
        {
            .libraryName = "openexr",
            .extensions = {".exr"},
            .alpha = AlphaStorage::Premultiplied,
            // Half for 8-bit renders and for float renders of half inputs.
            .pixels = {.u8 = Half, .u16 = F32, .f32 = F32, .halfInput = Half},
            .holdsWindows = true,
            .holdsPasses = true,
            .dataTypes = {Half, F32},
            .compressions = {"none", "rle", "zip", "zips", "piz", "pxr24", "b44", "dwaa", "dwab"},
            .compressionsWithLevel = {"dwaa", "dwab"},
            .minCompressionLevel = 1,  // the DWA quantisation level; the library's default is 45
            .maxCompressionLevel = 1000,
            .tiles = true,
        },
        {
            .libraryName = "jpeg",
            .extensions = {".jpg", ".jpeg"},
            .alpha = AlphaStorage::None,
            .pixels = {.u8 = U8, .u16 = U8, .f32 = U8, .halfInput = U8},
            .writeAttributes = {{"Compression", "jpeg:95"}},
            .dataTypes = {U8},
        },
        {
            // Film scans and their renders: RGB of 10 bits a channel, handed to the writer as 16 bits. No
            // alpha, as film pipelines use DPX (and its readers disagree on how alpha is stored).
            .libraryName = "dpx",
            .extensions = {".dpx"},
            .alpha = AlphaStorage::None,
            .pixels = {.u8 = U16, .u16 = U16, .f32 = U16, .halfInput = U16},
            .writeAttributes = {{"oiio:BitsPerSample", "10"}},
            .dataTypes = {U16},
        },
    };
    return formats;
}

std::string lowerExtension(const std::filesystem::path& path) { return toLower(path.extension().string()); }

const ImageFormat* formatWithExtension(const std::string& lowerExt) {
    for (const ImageFormat& f : formatTable())
        if (std::find(f.extensions.begin(), f.extensions.end(), lowerExt) != f.extensions.end()) return &f;
    return nullptr;
}

// ".png, .tif, .exr, ..., .mxf or .avi": the still formats, then the movie containers.
std::string suggestedExtensions() {
    std::vector<std::string> names;
    for (const ImageFormat& f : formatTable()) names.push_back(f.extensions.front());
    for (const MovieContainer& c : movieContainers()) names.push_back(c.frames.extensions.front());
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += names[i];
    }
    return list;
}

}  // namespace

const std::vector<ImageFormat>& imageFormats() { return formatTable(); }

const ImageFormat* formatNamed(std::string_view libraryName) {
    for (const ImageFormat& f : formatTable())
        if (libraryName == f.libraryName) return &f;
    return nullptr;
}

const ImageFormat& outputImageFormat(const std::filesystem::path& path) {
    const std::string ext = lowerExtension(path);
    if (const ImageFormat* f = formatWithExtension(ext)) return *f;
    if (const MovieContainer* c = movieContainerFor(path)) return c->frames;
    throw UsageError(
        fmt::format("-o: '{}': unknown output extension '{}'; use {}", path.string(), ext, suggestedExtensions()));
}

}  // namespace vantorelle
