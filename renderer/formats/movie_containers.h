// The movie containers the renderer writes, one row each: the extensions
// that ask for one, how its frames are planned, the muxer that writes it and
// the codec written when --codec is not given. Every frame rendered goes
// into one file (renderer/movies/). Movies are read by the movie reader
// whatever their extension.
#pragma once

#include <filesystem>
#include <vector>

#include "renderer/formats/image_format.h"

namespace vantorelle {

struct MovieContainer {
    // The frames' row: its name, the extensions (the first is the one
    // suggested), whether the container keeps alpha, and the pixel rule. It
    // offers no data type, compression or tiles.
    ImageFormat frames;
    const char* muxer;         // the FFmpeg libraries' muxer
    const char* defaultCodec;  // its row in renderer/formats/movie_codecs.cpp
};

// Every container, in the order they are suggested.
const std::vector<MovieContainer>& movieContainers();

// The container an output name asks for by its extension, or null.
const MovieContainer* movieContainerFor(const std::filesystem::path& path);

}  // namespace vantorelle
