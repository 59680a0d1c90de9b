// The fixed set of frames that the Windows build renders under wine and the
// Linux build renders again to compare: every depth, draft and high quality,
// Tile Edges on and off, a region, non-square pixels, downsampled renders.
// Inputs are built from integers only, so both platforms start from the
// same bytes.
#pragma once

#include <vector>

#include "tests/e2e/e2e_support.h"

namespace e2e {

struct FrameSpec {
    const char* name;  // also the raw file's name, plus ".vraw"
    refhost::Depth depth;
    int32_t quality;
    bool tileEdges;
    std::optional<Rect> region;
    RationalScale pixelAspect{1, 1};
    int downsample = 1;
    bool finer = false;
    double falloff = 1;
    int antialiasing = 2;
};

inline std::vector<FrameSpec> frameSet() {
    using refhost::Depth;
    return {
        {"u8_draft_tile", Depth::U8, kQualityLow, true, std::nullopt},
        {"u8_high_notile", Depth::U8, kQualityHigh, false, std::nullopt},
        {"u16_draft_notile", Depth::U16, kQualityLow, false, std::nullopt},
        {"u16_high_tile", Depth::U16, kQualityHigh, true, std::nullopt},
        {"float_draft_tile", Depth::F32, kQualityLow, true, std::nullopt},
        {"float_high_notile", Depth::F32, kQualityHigh, false, std::nullopt},
        {"u8_region_high", Depth::U8, kQualityHigh, true, Rect{40, 30, 170, 110}},
        {"float_region_draft", Depth::F32, kQualityLow, false, Rect{-20, 60, 120, 200}},
        {"u16_aspect2_high", Depth::U16, kQualityHigh, true, std::nullopt, RationalScale{2, 1}},
        {"u8_aspect10_11_draft", Depth::U8, kQualityLow, false, std::nullopt, RationalScale{10, 11}},
        {"float_half_high", Depth::F32, kQualityHigh, true, std::nullopt, RationalScale{1, 1}, 2},
        {"u8_third_draft", Depth::U8, kQualityLow, true, std::nullopt, RationalScale{1, 1}, 3},
        {"u16_finer_falloff_high", Depth::U16, kQualityHigh, false, std::nullopt, RationalScale{1, 1}, 1, true, 0.35, 3},
    };
}

inline refhost::Image frameSetLayer(refhost::Depth depth) { return testsupport::patternImage(depth, 256, 144); }

inline refhost::RenderResult renderFrameSpec(refhost::Host& host, const FrameSpec& f) {
    const refhost::Image layer = frameSetLayer(f.depth);
    Controls c;
    c.amount1 = 25;
    c.amount2 = -18.5;
    c.knot1 = {80.25, 50.5};
    c.knot2 = {190, 100.75};
    c.tileEdges = f.tileEdges;
    c.finer = f.finer;
    c.falloff = f.falloff;
    c.antialiasing = f.antialiasing;
    if (f.finer) {
        c.amount1 *= 20;  // Finer Controls divides the amounts by 20
        c.amount2 *= 20;
    }
    refhost::RenderSettings s;
    s.depth = f.depth;
    s.quality = f.quality;
    s.region = f.region;
    s.pixelAspect = f.pixelAspect;
    s.downsampleX = s.downsampleY = f.downsample;
    return renderOk(host, layer, storeFor(layer, c), s);
}

}  // namespace e2e
