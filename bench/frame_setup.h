// What the frame benchmarks share: the built module, a layer with texture in
// every channel, and the two distortions (weak and strong) on it.
#pragma once

#include <cstdint>
#include <memory>

#include "refhost/refhost.h"

namespace vantbench {

// Parameter indices of the effect (the order its Params Setup adds them).
constexpr int kAmount1 = 3, kAmount2 = 5, kTileEdges = 6;

inline refhost::Module& module() {
    static std::unique_ptr<refhost::Module> loaded = refhost::Module::load(VANT_MODULE_PATH);
    return *loaded;
}

// A layer of the given size and depth: colour ramps with a fine checker and
// a few transparent squares, so that samplers meet every kind of pixel.
inline refhost::Image layer(refhost::Depth depth, int width, int height) {
    refhost::Image image8(refhost::Depth::U8, width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = image8.row<Pixel8>(y);
        for (int x = 0; x < width; ++x) {
            const bool check = ((x >> 3) ^ (y >> 3)) & 1;
            const bool hole = ((x >> 6) % 7 == 3) && ((y >> 6) % 5 == 2);
            row[x] = Pixel8{static_cast<uint8_t>(hole ? 0 : 255), static_cast<uint8_t>(x * 255 / width),
                            static_cast<uint8_t>(y * 255 / height), static_cast<uint8_t>(check ? 200 : 40)};
        }
    }
    return refhost::convertDepth(image8, depth);
}

// Amount 1 = +amount, Amount 2 = -amount, the knots at their defaults.
inline refhost::ParamStore distortion(const refhost::Image& image, double amount, bool tileEdges) {
    refhost::ParamStore params(module().info(), image.width(), image.height());
    params.set(kAmount1, amount);
    params.set(kAmount2, -amount);
    params.set(kTileEdges, tileEdges ? 1 : 0);
    return params;
}

}  // namespace vantbench
