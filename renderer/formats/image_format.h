// A format's row, as the still formats (still_formats.h) and the movie
// containers' frames (movie_containers.h) give it: what a file of it stores
// and what the user may choose of it.
#pragma once

#include <string>
#include <vector>

#include "refhost/refhost.h"

namespace vantorelle {

// What a file stores per channel.
enum class FilePixel { U8, U16, Half, F32 };

// How a format stores alpha.
enum class AlphaStorage {
    None,           // no alpha: colour is composited over black
    Straight,       // colour as it is (unassociated)
    Premultiplied,  // colour multiplied by alpha (associated); only float files
};

// The file's pixel type for each render depth; `halfInput` for float renders
// of half-float inputs.
struct PixelRule {
    FilePixel u8, u16, f32, halfInput;
};

// An attribute handed to the writer as it is (compression and the like).
struct WriteAttribute {
    const char* name;
    const char* value;
};

struct ImageFormat {
    const char* libraryName;              // the image library's name for it: "png", "openexr", ...
    std::vector<std::string> extensions;  // lower case, with the dot; the first is the one suggested
    AlphaStorage alpha;
    PixelRule pixels;
    std::vector<WriteAttribute> writeAttributes = {};
    // Data and display windows: read as where the layer lies in the frame,
    // written to keep that place (and a region's).
    bool holdsWindows = false;
    // Channels beside colour and alpha (render passes, depth), under their names.
    bool holdsPasses = false;
    // A message its writer gives on every close, also when the file is sound.
    const char* harmlessCloseMessage = nullptr;
    // Written by the renderer's own encoder (renderer/images/png/file.h), not the library's writer.
    bool ownEncoder = false;
    // (A format's input guards, which need the image libraries, are in
    // renderer/images/guards.cpp's table, so that this one links without them.)

    // What the user may choose (--data-type, --compression, --tile): the
    // pixel types a file holds; the compression names the writer knows,
    // those of them that take a level (dwaa:45) with the levels allowed;
    // the attribute the choice is handed to the writer as (a whole number
    // when `compressionIsLevel`: the name is the level itself); tiles, whose
    // sides must be multiples of tileMultiple.
    std::vector<FilePixel> dataTypes = {};
    std::vector<std::string> compressions = {};
    std::vector<std::string> compressionsWithLevel = {};
    double minCompressionLevel = 0, maxCompressionLevel = 0;
    const char* compressionAttribute = "compression";
    bool compressionIsLevel = false;
    bool tiles = false;
    int tileMultiple = 1;

    bool holdsAlpha() const { return alpha != AlphaStorage::None; }
    FilePixel pixelFor(refhost::Depth renderDepth, bool inputWasHalf) const {
        switch (renderDepth) {
            case refhost::Depth::U8: return pixels.u8;
            case refhost::Depth::U16: return pixels.u16;
            case refhost::Depth::F32: return inputWasHalf ? pixels.halfInput : pixels.f32;
        }
        return pixels.f32;
    }
};

}  // namespace vantorelle
