#include "renderer/movies/codecs.h"

namespace vantorelle::video {

const std::vector<MovieCodec>& movieCodecs() {
    constexpr AVPixelFormat none = AV_PIX_FMT_NONE;
    static const std::vector<MovieCodec> codecs = {
        {
            .name = "prores",
            .encoder = "prores_ks",
            .description = "ProRes 422 HQ, 10-bit 4:2:2",
            .pixels = {{AV_PIX_FMT_YUV422P10LE, none}, {AV_PIX_FMT_YUV422P10LE, none}},
            .bits = 10,
            .options = {{"profile", "hq"}, {"vendor", "apl0"}},
        },
        {
            .name = "prores4444",
            .encoder = "prores_ks",
            .description = "ProRes 4444 with alpha, 10-bit 4:4:4",
            .pixels = {{AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_YUVA444P10LE},
                       {AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_YUVA444P10LE}},
            .bits = 10,
            .options = {{"profile", "4444"}, {"alpha_bits", "16"}, {"vendor", "apl0"}},
        },
        {
            .name = "dnxhr",
            .encoder = "dnxhd",
            .description = "DNxHR HQX, 10-bit 4:2:2",
            .pixels = {{AV_PIX_FMT_YUV422P10LE, none}, {AV_PIX_FMT_YUV422P10LE, none}},
            .bits = 10,
            .options = {{"profile", "dnxhr_hqx"}},
            .minWidth = 256,
            .minHeight = 120,
        },
        {
            .name = "h264",
            .encoder = "libx264",
            .description = "H.264, 8-bit 4:2:0, for review copies",
            .pixels = {{AV_PIX_FMT_YUV420P, none}, {AV_PIX_FMT_YUV420P, none}},
            .bits = 8,
            .rateFactor = true,
            .defaultCrf = 18,
        },
        {
            .name = "h265",
            .encoder = "libx265",
            .description = "H.265, 4:2:0, 10-bit for deeper renders",
            .pixels = {{AV_PIX_FMT_YUV420P, none}, {AV_PIX_FMT_YUV420P10LE, none}},
            .bits = 10,
            .rateFactor = true,
            .defaultCrf = 20,
            .options = {{"x265-params", "log-level=error"}},
        },
        {
            .name = "ffv1",
            .encoder = "ffv1",
            .description = "FFV1, lossless RGB, 16-bit for deeper renders, with alpha",
            .pixels = {{AV_PIX_FMT_BGR0, AV_PIX_FMT_BGRA}, {AV_PIX_FMT_GBRP16LE, AV_PIX_FMT_GBRAP16LE}},
            .bits = 16,
            .options = {{"level", "3"}, {"slicecrc", "1"}},
        },
    };
    return codecs;
}

const MovieCodec* codecNamed(std::string_view name) {
    for (const MovieCodec& c : movieCodecs())
        if (name == c.name) return &c;
    return nullptr;
}

std::string codecNames() {
    std::string list;
    for (const MovieCodec& c : movieCodecs()) list += (list.empty() ? "" : ", ") + std::string(c.name);
    return list;
}

AVPixelFormat codecPixels(const MovieCodec& codec, bool deep, bool alpha) {
    const AVPixelFormat f = codec.pixels[deep ? 1 : 0][alpha ? 1 : 0];
    return f != AV_PIX_FMT_NONE ? f : codec.pixels[deep ? 1 : 0][0];
}

}  // namespace vantorelle::video
