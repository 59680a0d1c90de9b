// A motion-blurred 1920 x 1080 frame against the same frame unblurred: N
// renders at sub-frame times and their premultiplied mean (N = 0 is the
// plain frame, one render without the mean). Knot 1 moves and Amount 1 grows over
// the frames, so every sample differs. Reported: milliseconds per frame;
// the ratio to N = 1 is the cost of the blur.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench/frame_setup.h"
#include "refhost/motion_blur.h"

namespace {

using refhost::Depth;

// Arguments: samples N, depth, high quality.
void BM_MotionBlur(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    const auto depth = static_cast<Depth>(state.range(1));
    const bool high = state.range(2) != 0;
    static const refhost::Image layer8 = vantbench::layer(Depth::U8, 1920, 1080);
    const refhost::Image layer = refhost::convertDepth(layer8, depth);
    refhost::ParamStore params = vantbench::distortion(layer, 40, true);
    params.addKey(vantbench::kAmount1, 0, 20);
    params.addKey(vantbench::kAmount1, 10, 80);
    params.addPointKey(2, 0, 400, 300);  // knot 1
    params.addPointKey(2, 10, 900, 500);
    refhost::RenderSettings settings;
    settings.depth = depth;
    settings.quality = high ? kQualityHigh : kQualityLow;
    static refhost::Host host(vantbench::module());
    const refhost::Shutter shutter{std::max(samples, 1), 18000, refhost::ShutterOffset::Centred};
    for (auto _ : state) {
        refhost::RenderResult r = samples == 0
                                      ? host.render(layer, params, 5, settings)
                                      : refhost::renderMotionBlurred(host, layer, params, 5, shutter, settings);
        if (r.code != kErrNone) {
            state.SkipWithError("the module failed the frame");
            break;
        }
        benchmark::DoNotOptimize(r.output.rowData(0));
    }
    state.SetLabel(std::string(refhost::depthName(depth)) + (high ? " high" : " draft") +
                   (samples == 0 ? std::string(" unblurred") : " N=" + std::to_string(samples)));
}

void arguments(benchmark::internal::Benchmark* b) {
    for (int depth : {0, 2})
        for (int high : {1, 0})
            for (int samples : {0, 1, 2, 4, 8}) b->Args({samples, depth, high});
}

}  // namespace

BENCHMARK(BM_MotionBlur)->Apply(arguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
