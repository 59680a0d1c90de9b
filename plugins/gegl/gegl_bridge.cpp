/*
 * Renders one float image per call through a shared Effect and returns 1 or 0 for whether it was
 * rendered. The first call opens the module; later calls reuse that result, a failed open
 * included. Each call fills its own Settings from the caller's struct, by position in the control
 * table, and gives it to a renderer of its own.
 */
#include "plugins/gegl/gegl_bridge.h"

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "plugins/common/effect_adapter.h"

namespace {
using namespace vantorelle::plugins;

constexpr bool controlsAre(std::initializer_list<std::string_view> options) {
    size_t i = 0;
    for (auto o : options)
        if (i >= std::size(vantorelle::kControls) || vantorelle::kControls[i++].option != o) return false;
    // The loop stops at a wrong or surplus name; this test catches a list that is too short. Seven
    // names against the eight controls would leave i at 7.
    return i == std::size(vantorelle::kControls);
}
static_assert(controlsAre({"finer", "knot1", "amount1", "knot2", "amount2", "tile-edges", "antialiasing", "falloff"}),
              "the settings below follow the control table's order");

std::shared_ptr<const Effect> sharedEffect() {
    // Made once, thread-safely, then only read.
    static const std::shared_ptr<const Effect> effect = [] {
        auto e = Effect::open(folderOf(reinterpret_cast<const void*>(&vantorelle_gegl_render)));
        if (!e->ok()) std::fprintf(stderr, "vantorelle:flow: %s; images pass through unchanged\n", e->error().c_str());
        return e;
    }();
    return effect;
}

}  // namespace

extern "C" int vantorelle_gegl_render(const float* in, float* out, int width, int height, double seconds,
                                      const VantorelleGeglSettings* s) {
    const std::shared_ptr<const Effect> effect = sharedEffect();
    Settings settings = defaultSettings(*effect);
    // In the order of kControls: finer, knot1, amount1, knot2, amount2, tile-edges, antialiasing, falloff.
    auto& v = settings.values;
    // The static_assert above ties these indices to names, so a reordered table stops the build
    // instead of sending amount1 to another control.
    v[0].value = s->finer ? 1 : 0;
    v[1].x = s->knot1_x, v[1].y = s->knot1_y;
    v[2].value = s->amount1;
    v[3].x = s->knot2_x, v[3].y = s->knot2_y;
    v[4].value = s->amount2;
    v[5].value = s->tile_edges ? 1 : 0;
    v[6].value = s->antialiasing;
    v[7].value = s->falloff;
    settings.highQuality = s->high_quality != 0;
    // A host and thread pool for this image alone: nothing is kept between calls.
    FrameRenderer renderer(effect);
    const std::string failure = renderer.render(RgbaFrame<const float>{in, width, height}, out, seconds, settings);
    if (failure.empty()) return 1;
    // When ok() is false, sharedEffect has already printed the reason; without this test the
    // message would come again with each image.
    if (effect->ok())
        std::fprintf(stderr, "vantorelle:flow: the image passes through unchanged: %s\n", failure.c_str());
    return 0;
}
