// The encoder side of the codecs movies are written with, one row each: the
// library's encoder, the pixel formats it is fed and its settings, joined
// to the codec's row of the same name in renderer/formats/movie_codecs.cpp
// (name, description, bits, alpha, rate factor). The container a file name
// asks for (renderer/formats/movie_containers.cpp) names its default codec;
// --codec chooses another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "renderer/formats/movie_codecs.h"
#include "renderer/movies/av_util.h"

namespace vantorelle::movies {

struct EncoderOption {
    const char* name;
    const char* value;
};

struct CodecEncoder {
    const char* codec = nullptr;    // the codec's name in renderer/formats/movie_codecs.cpp
    const char* encoder = nullptr;  // the library's encoder
    // The pixel format for [render deeper than 8 bits][keeps alpha];
    // AV_PIX_FMT_NONE where the codec has none.
    AVPixelFormat pixels[2][2] = {{AV_PIX_FMT_NONE, AV_PIX_FMT_NONE}, {AV_PIX_FMT_NONE, AV_PIX_FMT_NONE}};
    std::vector<EncoderOption> options = {};
    int minWidth = 1, minHeight = 1;  // the smallest frame the encoder takes
};

// A codec as the writer uses it: what it is, and how it is encoded.
struct MovieCodec : MovieCodecInfo, CodecEncoder {
    bool holdsAlpha() const { return alpha; }
};

// Every codec of renderer/formats/movie_codecs.cpp that has an encoder row, in its order.
const std::vector<MovieCodec>& movieCodecs();

// The row of that --codec name, or null.
const MovieCodec* codecNamed(std::string_view name);

using vantorelle::codecNames;  // "prores, prores4444, dnxhr, h264, h265, ffv1"

// The pixel format the codec is fed for a render of that kind.
AVPixelFormat codecPixels(const MovieCodec& codec, bool deep, bool alpha);

}  // namespace vantorelle::movies
