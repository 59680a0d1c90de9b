// The fixed set of frames that the Windows build renders under wine and the
// Linux build renders again to compare: every depth, draft and high quality,
// Tile Edges on and off, a region, non-square pixels, downsampled renders,
// strong fields, keyframes between keys and motion blur.
// Inputs are built from integers only, so both platforms start from the
// same bytes.
#pragma once

#include <vector>

#include "refhost/motion_blur.h"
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
    double strength = 0;  // else Amount 1 = +strength, Amount 2 = -strength
    bool keyed = false;   // knot 1 and Amount 1 keyframed, rendered between the keys
    int blurSamples = 0;  // else motion-blurred over a 180-degree shutter (the keyed field)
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
        // The rest of every depth x quality x Tile Edges.
        {"u8_draft_notile", Depth::U8, kQualityLow, false, std::nullopt},
        {"u8_high_tile", Depth::U8, kQualityHigh, true, std::nullopt},
        {"u16_draft_tile", Depth::U16, kQualityLow, true, std::nullopt},
        {"u16_high_notile", Depth::U16, kQualityHigh, false, std::nullopt},
        {"float_draft_notile", Depth::F32, kQualityLow, false, std::nullopt},
        {"float_high_tile", Depth::F32, kQualityHigh, true, std::nullopt},
        // Strong fields (Amount +-400): footprints at their clamp, folds far outside.
        {"u8_strong_high_tile", Depth::U8, kQualityHigh, true, std::nullopt, {1, 1}, 1, false, 1, 2, 400},
        {"u16_strong_draft_notile", Depth::U16, kQualityLow, false, std::nullopt, {1, 1}, 1, false, 1, 2, 400},
        {"float_strong_high_notile", Depth::F32, kQualityHigh, false, std::nullopt, {1, 1}, 1, false, 1, 2, 400},
        {"float_strong_draft_tile", Depth::F32, kQualityLow, true, std::nullopt, {1, 1}, 1, false, 1, 2, 400},
        // Keyframes read between keys, and motion blur's fractional times and mean.
        {"u16_keyed_high", Depth::U16, kQualityHigh, true, std::nullopt, {1, 1}, 1, false, 1, 2, 0, true},
        {"u8_blurred_high", Depth::U8, kQualityHigh, true, std::nullopt, {1, 1}, 1, false, 1, 2, 0, true, 5},
        {"float_blurred_draft_region", Depth::F32, kQualityLow, false, Rect{30, 20, 200, 120}, {1, 1}, 1, false, 1, 2,
         0, true, 3},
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
    if (f.strength != 0) {
        c.amount1 = f.strength;
        c.amount2 = -f.strength;
    }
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
    refhost::ParamStore store = storeFor(layer, c);
    if (!f.keyed) return renderOk(host, layer, store, s);
    store.addPointKey(kKnot1, 0, 60.5, 40.25);
    store.addPointKey(kKnot1, 7, 120.75, 70.5);
    store.addKey(kAmount1, 0, 5);
    store.addKey(kAmount1, 7, 55.5);
    if (f.blurSamples == 0) return renderOk(host, layer, store, s, 3);
    const refhost::Shutter shutter{f.blurSamples, 18000, refhost::ShutterOffset::Centred};
    refhost::RenderResult r = refhost::renderMotionBlurred(host, layer, store, 3, shutter, s);
    if (r.code != kErrNone) throw refhost::HostFailure(std::string(f.name) + " failed with code " + std::to_string(r.code));
    return r;
}

}  // namespace e2e
