/*
 * Holds the table of movie codecs and joins their names into one comma-separated text. Both
 * functions use the same rows, so the order of the table is also the order of the names.
 */
#include "renderer/formats/movie_codecs.h"

namespace vantorelle {

const std::vector<MovieCodecInfo>& movieCodecInfos() {
    // Built once, on the first call. A field a row leaves out keeps the struct's default, so
    // prores has no alpha.
    static const std::vector<MovieCodecInfo> codecs = {
        {.name = "prores", .description = "ProRes 422 HQ, 10-bit 4:2:2", .bits = 10},
        {.name = "prores4444", .description = "ProRes 4444 with alpha, 10-bit 4:4:4", .bits = 10, .alpha = true},
        {.name = "dnxhr", .description = "DNxHR HQX, 10-bit 4:2:2", .bits = 10},
        {.name = "h264",
         .description = "H.264, 8-bit 4:2:0, for review copies",
         .bits = 8,
         .rateFactor = true,
         .defaultCrf = 18},
        {.name = "h265",
         .description = "H.265, 4:2:0, 10-bit for deeper renders",
         .bits = 10,
         .rateFactor = true,
         .defaultCrf = 20},
        {.name = "ffv1",
         .description = "FFV1, lossless RGB, 16-bit for deeper renders, with alpha",
         .bits = 16,
         .alpha = true},
    };
    return codecs;
}

std::string codecNames() {
    std::string list;
    // The name is made a std::string because two char pointers cannot be added.
    for (const MovieCodecInfo& c : movieCodecInfos()) list += (list.empty() ? "" : ", ") + std::string(c.name);
    return list;
}

}  // namespace vantorelle
