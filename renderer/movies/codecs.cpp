/*
 * Joins each codec's description to its encoder settings by name and answers look-ups in the
 * result. Both tables are built on first use and kept until the program ends, so the pointers
 * codecNamed hands out stay valid. codecPixels then picks the pixel format for a render from the
 * row found.
 */
#include "renderer/movies/codecs.h"

namespace vantorelle::movies {
namespace {

// In `pixels` the first pair is for 8-bit renders and the second for deeper ones, each as {opaque,
// with alpha}. An opaque slot must hold a real format, since codecPixels falls back to it.
const std::vector<CodecEncoder>& codecEncoders() {
    constexpr AVPixelFormat none = AV_PIX_FMT_NONE;
    static const std::vector<CodecEncoder> encoders = {
        {
            .codec = "prores",
            .encoder = "prores_ks",
            .pixels = {{AV_PIX_FMT_YUV422P10LE, none}, {AV_PIX_FMT_YUV422P10LE, none}},
            .options = {{"profile", "hq"}, {"vendor", "apl0"}},
        },
        {
            .codec = "prores4444",
            .encoder = "prores_ks",
            .pixels = {{AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_YUVA444P10LE},
                       {AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_YUVA444P10LE}},
            .options = {{"profile", "4444"}, {"alpha_bits", "16"}, {"vendor", "apl0"}},
        },
        {
            .codec = "dnxhr",
            .encoder = "dnxhd",
            .pixels = {{AV_PIX_FMT_YUV422P10LE, none}, {AV_PIX_FMT_YUV422P10LE, none}},
            .options = {{"profile", "dnxhr_hqx"}},
            .minWidth = 256,
            .minHeight = 120,
        },
        {
            .codec = "h264",
            .encoder = "libx264",
            .pixels = {{AV_PIX_FMT_YUV420P, none}, {AV_PIX_FMT_YUV420P, none}},
        },
        {
            .codec = "h265",
            .encoder = "libx265",
            .pixels = {{AV_PIX_FMT_YUV420P, none}, {AV_PIX_FMT_YUV420P10LE, none}},
            .options = {{"x265-params", "log-level=error"}},
        },
        {
            .codec = "ffv1",
            .encoder = "ffv1",
            .pixels = {{AV_PIX_FMT_BGR0, AV_PIX_FMT_BGRA}, {AV_PIX_FMT_GBRP16LE, AV_PIX_FMT_GBRAP16LE}},
            .options = {{"level", "3"}, {"slicecrc", "1"}},
        },
    };
    return encoders;
}

}  // namespace

const std::vector<MovieCodec>& movieCodecs() {
    static const std::vector<MovieCodec> codecs = [] {
        std::vector<MovieCodec> joined;
        // The outer loop sets the order. A description without an encoder row, or an encoder row
        // without a description, is left out.
        for (const MovieCodecInfo& info : movieCodecInfos())
            for (const CodecEncoder& encoder : codecEncoders())
                if (std::string_view(encoder.codec) == info.name) joined.push_back(MovieCodec{info, encoder});
        return joined;
    }();
    return codecs;
}

const MovieCodec* codecNamed(std::string_view name) {
    for (const MovieCodec& c : movieCodecs())
        if (name == c.name) return &c;
    return nullptr;
}

// For h265, deep with alpha finds no format at [1][1] and falls back to YUV420P10LE at [1][0]; the
// depth is kept and the alpha given up.
AVPixelFormat codecPixels(const MovieCodec& codec, bool deep, bool alpha) {
    const AVPixelFormat f = codec.pixels[deep ? 1 : 0][alpha ? 1 : 0];
    return f != AV_PIX_FMT_NONE ? f : codec.pixels[deep ? 1 : 0][0];
}

}  // namespace vantorelle::movies
