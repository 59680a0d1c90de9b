/*
 * Holds the table of movie containers and finds the row for an output name by its extension. The
 * lookup walks the table in order and hands out a pointer into it, so callers share the rows and
 * must not free them.
 */
#include "renderer/formats/movie_containers.h"

#include <algorithm>
#include <string>

#include "renderer/base/text.h"

namespace vantorelle {

using enum FilePixel;

const std::vector<MovieContainer>& movieContainers() {
    // Frames deeper than 8 bits are handed to the encoder as 16 bits.
    constexpr PixelRule pixels = {.u8 = U8, .u16 = U16, .f32 = U16, .halfInput = U16};
    // Static, so that the pointers movieContainerFor returns outlive the call.
    static const std::vector<MovieContainer> containers = {
        {.frames = {.libraryName = "mov", .extensions = {".mov"}, .alpha = AlphaStorage::Straight, .pixels = pixels},
         .muxer = "mov",
         .defaultCodec = "prores"},
        {.frames =
             {.libraryName = "mp4", .extensions = {".mp4", ".m4v"}, .alpha = AlphaStorage::None, .pixels = pixels},
         .muxer = "mp4",
         .defaultCodec = "h264"},
        {.frames =
             {.libraryName = "matroska", .extensions = {".mkv"}, .alpha = AlphaStorage::Straight, .pixels = pixels},
         .muxer = "matroska",
         .defaultCodec = "ffv1"},
        {.frames = {.libraryName = "mxf", .extensions = {".mxf"}, .alpha = AlphaStorage::None, .pixels = pixels},
         .muxer = "mxf",
         .defaultCodec = "dnxhr"},
        {.frames = {.libraryName = "avi", .extensions = {".avi"}, .alpha = AlphaStorage::Straight, .pixels = pixels},
         .muxer = "avi",
         .defaultCodec = "ffv1"},
    };
    return containers;
}

const MovieContainer* movieContainerFor(const std::filesystem::path& path) {
    // The table's extensions are lower case with the dot, so SHOT.MOV is lowered to .mov before
    // the search. A name without an extension gives an empty text, which matches no row.
    const std::string ext = toLower(path.extension().string());
    for (const MovieContainer& c : movieContainers())
        if (std::find(c.frames.extensions.begin(), c.frames.extensions.end(), ext) != c.frames.extensions.end())
            return &c;
    return nullptr;
}

}  // namespace vantorelle
