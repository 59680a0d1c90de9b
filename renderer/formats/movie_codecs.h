// The codecs movies are written with, as data, one row each: the name
// --codec takes, what it keeps (bits, alpha) and its rate factor. The
// encoder side (the library's encoder, the pixel formats it is fed, its
// settings) is renderer/movies/codecs.cpp's row of the same name. A
// container (movie_containers.h) names its default codec.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorelle {

// The rate factors --crf takes: 0 (lossless) to 51.
constexpr int kMinRateFactor = 0;
constexpr int kMaxRateFactor = 51;

struct MovieCodecInfo {
    const char* name = nullptr;  // as --codec takes it
    const char* description = nullptr;
    int bits = 8;             // the most it keeps per channel
    bool alpha = false;       // it keeps alpha
    bool rateFactor = false;  // takes --crf
    int defaultCrf = 0;       // the rate factor when --crf is not given
};

// Every codec, in the order they are listed.
const std::vector<MovieCodecInfo>& movieCodecInfos();

// "prores, prores4444, dnxhr, h264, h265, ffv1"
std::string codecNames();

}  // namespace vantorelle
