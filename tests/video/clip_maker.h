// Test clips made with the FFmpeg libraries directly (not through the
// renderer's writer): every frame carries its own number in its pixels, so a
// reader that gives the wrong frame is caught.
//
// The top half holds the number in binary: kNumberBits vertical bars, most
// significant first, each light (bit 1) or dark (bit 0). The bottom half is
// a ramp over the codec's whole range, different in every frame.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/pixfmt.h>
}

namespace vantorelle::testclips {

constexpr int kNumberBits = 8;

struct ClipSpec {
    std::string encoder = "prores_ks";  // the library's encoder name
    AVPixelFormat pixels = AV_PIX_FMT_YUV422P10LE;
    std::string muxer;  // empty: from the file name
    int width = 64, height = 48, frames = 8;
    int rateNum = 24000, rateDen = 1001;
    int gop = 0;       // key frame interval, 0: the encoder's own
    int bFrames = -1;  // B-frames for long-GOP encoders; -1: the encoder's own
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    int sampleAspectNum = 0, sampleAspectDen = 1;
    std::string timecode;     // e.g. "01:00:00:00"
    bool audio = false;       // a PCM stream (16-bit, 48 kHz, stereo) beside the video
    bool flatColour = false;  // every pixel the colour (flatY, flatU, flatV), on the codec's 8-bit scale
    int flatY = 0, flatU = 128, flatV = 128;
    // Each frame's timestamp in frame durations (a variable rate); empty: 0, 1, 2, ...
    std::vector<int> times;
    double rotation = 0;                         // a display matrix turning it (degrees, as the reader gives them)
    AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;  // the stream's field-order tag
};

// Writes the clip; returns an empty string, or what failed.
std::string makeClip(const std::string& path, const ClipSpec& spec);

// The number a frame (RGB, 0..1 per channel, as a callback) carries.
template <class GreenAt> int frameNumber(int width, int height, GreenAt green) {
    int n = 0;
    for (int b = 0; b < kNumberBits; ++b) {
        const int x = (2 * b + 1) * width / (2 * kNumberBits);
        n = n * 2 + (green(x, height / 4) > 0.5 ? 1 : 0);
    }
    return n;
}

}  // namespace vantorelle::testclips
