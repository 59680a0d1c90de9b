// The codecs movies are written with, one row each: the encoder, the pixel
// formats it is fed, what it holds (alpha, bits) and its settings. The
// container a file name asks for (its row in renderer/formats/still_formats.cpp) names
// its default codec; --codec chooses another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "renderer/movies/av_util.h"

namespace vantorelle::video {

struct EncoderOption {
    const char* name;
    const char* value;
};

struct MovieCodec {
    const char* name;     // as --codec takes it
    const char* encoder;  // the library's encoder
    const char* description;
    // The pixel format for [render deeper than 8 bits][keeps alpha];
    // AV_PIX_FMT_NONE where the codec has none.
    AVPixelFormat pixels[2][2];
    int bits;                 // the most it keeps per channel
    bool rateFactor = false;  // takes --crf
    int defaultCrf = 0;
    std::vector<EncoderOption> options = {};
    int minWidth = 1, minHeight = 1;  // the smallest frame the encoder takes

    bool holdsAlpha() const { return pixels[0][1] != AV_PIX_FMT_NONE || pixels[1][1] != AV_PIX_FMT_NONE; }
};

const std::vector<MovieCodec>& movieCodecs();

// The row of that --codec name, or null.
const MovieCodec* codecNamed(std::string_view name);

// "prores, prores4444, dnxhr, h264, h265, ffv1"
std::string codecNames();

// The pixel format the codec is fed for a render of that kind.
AVPixelFormat codecPixels(const MovieCodec& codec, bool deep, bool alpha);

}  // namespace vantorelle::video
