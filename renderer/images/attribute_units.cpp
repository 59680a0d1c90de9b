/*
 * Carries a frame rate from an input's attributes into an output's list under the name the output
 * format uses, and divides resolutions by the downsample factor.
 */
#include "renderer/images/attribute_units.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vantorelle {

void translateFrameRate(OIIO::ParamValueList& out, const OIIO::ParamValueList& input, const ImageFormat& format,
                        bool keepsRate) {
    const bool dpx = std::strcmp(format.libraryName, "dpx") == 0;
    // A rate already in the output list wins, and a fraction with a zero or negative part is
    // skipped.
    if (dpx && out.find("dpx:FrameRate") == out.end()) {
        if (auto it = input.find("FramesPerSecond"); it != input.end() && it->type() == OIIO::TypeRational) {
            const int* r = static_cast<const int*>(it->data());
            if (r[0] > 0 && r[1] > 0)
                out.emplace_back("dpx:FrameRate", static_cast<float>(static_cast<double>(r[0]) / r[1]));
        }
    }
    if (!dpx && keepsRate && out.find("FramesPerSecond") == out.end()) {
        auto it = input.find("dpx:FrameRate");
        const float fps = it != input.end() && it->type() == OIIO::TypeFloat ? it->get_float() : 0.0f;
        // Written so that NaN fails too; the upper bound keeps fps * 1000 within an int.
        if (!(fps > 0.0f && fps < 1.0e6f)) return;
        int v[2] = {static_cast<int>(std::lround(fps * 1000.0)), 1000};
        // 23.976 lies within 0.001 of 24000/1001 (23.976024), so 23976/1000 becomes 24000/1001.
        for (const int nominal : {24, 30, 48, 60, 120})  // the NTSC rates: n * 1000/1001
            if (std::abs(fps - nominal * 1000.0 / 1001.0) < 0.001) v[0] = nominal * 1000, v[1] = 1001;
        // 25 fps goes from 25000/1000 to 25/1, while 12.5 stays 12500/1000.
        if (v[1] == 1000 && v[0] % 1000 == 0) v[0] /= 1000, v[1] = 1;
        out.emplace_back("FramesPerSecond", OIIO::TypeRational, 1, v);
    }
}

void scaleResolution(OIIO::ParamValueList& out, int downsample) {
    // A resolution of 300 at a downsample of 2 becomes 150.
    if (downsample <= 1) return;
    for (const char* name : {"XResolution", "YResolution"})
        if (auto it = out.find(name); it != out.end() && it->type() == OIIO::TypeFloat)
            *it = OIIO::ParamValue(name, it->get_float() / static_cast<float>(downsample));
}

}  // namespace vantorelle
