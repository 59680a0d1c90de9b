// FlowPixel8 over a 256 × 256 output, point and area paths, Tile Edges on and
// off. The sampler records the position only, so the figures are the
// effect's own per-pixel cost. Reported: time per pixel.
#include <benchmark/benchmark.h>

#include <cstring>

#include "render/flow_pixel.h"

namespace {

constexpr int32_t kSize = 256;

struct SampleSink {
    Fixed x, y, area;
};

HostError recordPosition(EffectHandle effect, Fixed x, Fixed y, const SampleParams* params, Pixel8*) {
    auto* sink = static_cast<SampleSink*>(effect);
    sink->x = x;
    sink->y = y;
    sink->area = params->area;
    return kErrNone;
}

vant::FlowState<Pixel8> frame(InData& in, SampleSink& sink, EffectWorld& source, bool tileEdges) {
    vant::FlowState<Pixel8> s;
    std::memset(&s, 0, sizeof s);
    s.maxX = kSize - 1;
    s.maxY = kSize - 1;
    s.toFullX = s.toFullY = s.fromFullX = s.fromFullY = 1.0;
    s.softening = 1024.710029;          // Falloff 1
    s.knot1X = 64.0;
    s.knot1Y = 64.0;
    s.strength1 = 26436.648367 / 6.0;  // strong enough to fold some sources back
    s.knot2X = 192.0;
    s.knot2Y = 192.0;
    s.strength2 = -13218.324183 / 6.0;
    s.footprintScale = 0.75;
    s.tileEdges = tileEdges;
    s.effectRef = &sink;
    s.sampleParams.src = &source;
    s.inData = &in;
    s.subpixelSample = recordPosition;
    s.areaSample = recordPosition;
    return s;
}

void flowPixelFrame(benchmark::State& state, int32_t quality, bool tileEdges) {
    InData in{};
    in.quality = quality;
    SampleSink sink{};
    EffectWorld source{};
    vant::FlowState<Pixel8> s = frame(in, sink, source, tileEdges);
    Pixel8 out{};
    for (auto _ : state) {
        for (int32_t y = 0; y < kSize; ++y) {
            for (int32_t x = 0; x < kSize; ++x) {
                vant::FlowPixel8(&s, x, y, nullptr, &out);
            }
        }
        benchmark::DoNotOptimize(sink);
    }
    const double pixels = double(kSize) * kSize;
    // Seconds per pixel, printed with its SI prefix ("19.3n" is 19.3 ns).
    state.counters["s_per_pixel"] =
        benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_FlowPixel8_Point(benchmark::State& s) { flowPixelFrame(s, kQualityLow, false); }
void BM_FlowPixel8_PointTiled(benchmark::State& s) { flowPixelFrame(s, kQualityLow, true); }
void BM_FlowPixel8_Area(benchmark::State& s) { flowPixelFrame(s, kQualityHigh, false); }
void BM_FlowPixel8_AreaTiled(benchmark::State& s) { flowPixelFrame(s, kQualityHigh, true); }

BENCHMARK(BM_FlowPixel8_Point);
BENCHMARK(BM_FlowPixel8_PointTiled);
BENCHMARK(BM_FlowPixel8_Area);
BENCHMARK(BM_FlowPixel8_AreaTiled);

}  // namespace

BENCHMARK_MAIN();
