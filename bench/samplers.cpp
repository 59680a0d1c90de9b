// The host's samplers, each of each depth, on a 1024 × 1024 world at 4096
// scattered sub-pixel positions: nearest, sub-pixel (bilinear) and area at
// radii 0.5, 4, 16 and 64 pixels (the area sampler's table built beforehand,
// so the figure is the per-sample cost). Then the summed-area table's build,
// per frame, at 1920 × 1080 and 3840 × 2160, on one thread and on all cores,
// and of a float world with one NaN.
#include <benchmark/benchmark.h>

#include <limits>
#include <thread>
#include <vector>

#include "bench/frame_setup.h"
#include "host/suites.h"
#include "refhost/services.h"

namespace {

using refhost::Depth;

constexpr int kWorldSize = 1024;
constexpr int kPositions = 4096;

// Positions spread over the world with fractions of every kind (a fixed
// linear congruential sequence, so every run samples the same places).
std::vector<std::pair<Fixed, Fixed>> positions() {
    std::vector<std::pair<Fixed, Fixed>> p;
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < kPositions; ++i) {
        const Fixed x = static_cast<Fixed>(next() % (uint32_t{kWorldSize} << 16));
        const Fixed y = static_cast<Fixed>(next() % (uint32_t{kWorldSize} << 16));
        p.emplace_back(x, y);
    }
    return p;
}

enum Kind { Nearest = 0, Subpixel = 1, Area = 2 };

template <class P, class Suite> void sampleLoop(benchmark::State& state, Depth depth) {
    const auto kind = static_cast<Kind>(state.range(0));
    const double radius = static_cast<double>(state.range(1)) / 2.0;  // in half pixels
    const refhost::Image world = vantbench::layer(depth, kWorldSize, kWorldSize);
    const auto* suite = static_cast<const Suite*>(refhost::samplingSuite(depth));
    refhost::CallContext ctx;
    SampleParams params{};
    params.src = &world.world();
    params.x_radius = params.y_radius = static_cast<Fixed>(radius * 65536.0);
    params.area = static_cast<Fixed>(4.0 * radius * radius * 65536.0);
    const auto where = positions();
    const auto sample = kind == Nearest ? suite->nn_sample : kind == Subpixel ? suite->subpixel_sample : suite->area_sample;
    P out{};
    sample(ctx.handle(), where[0].first, where[0].second, &params, &out);  // builds the table of a large box
    for (auto _ : state) {
        for (const auto& [x, y] : where) sample(ctx.handle(), x, y, &params, &out);
        benchmark::DoNotOptimize(out);
    }
    // Seconds per sample, printed with its SI prefix ("48.8n" is 48.8 ns).
    state.counters["s_per_sample"] = benchmark::Counter(
        kPositions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    static const char* kNames[] = {"nearest", "subpixel", "area"};
    state.SetLabel(std::string(refhost::depthName(depth)) + " " + kNames[kind] +
                   (kind == Area ? " r=" + std::to_string(radius).substr(0, 4) : ""));
}

void BM_Sample8(benchmark::State& s) { sampleLoop<Pixel8, Sampling8Suite1>(s, Depth::U8); }
void BM_Sample16(benchmark::State& s) { sampleLoop<Pixel16, Sampling16Suite1>(s, Depth::U16); }
void BM_SampleFloat(benchmark::State& s) { sampleLoop<PixelFloat, SamplingFloatSuite1>(s, Depth::F32); }

// Arguments: kind, radius in half pixels (area only).
void samplerArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"kind", "r2"});
    b->Args({Nearest, 0});
    b->Args({Subpixel, 0});
    for (int r2 : {1, 8, 32, 128}) b->Args({Area, r2});
}

BENCHMARK(BM_Sample8)->Apply(samplerArguments);
BENCHMARK(BM_Sample16)->Apply(samplerArguments);
BENCHMARK(BM_SampleFloat)->Apply(samplerArguments);

// One frame's table: a fresh cache each time, built by `threads` threads that
// all ask for it at once, as the iterate pool's threads do on a frame; its
// memory either allocated afresh (a single frame) or kept from the frame
// before, as a host does over a sequence.
void BM_SummedAreaTableBuild(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const auto depth = static_cast<Depth>(state.range(1));
    int threads = static_cast<int>(state.range(2));
    if (threads == 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const bool kept = state.range(3) != 0;
    const refhost::Image world = vantbench::layer(depth, width, height);
    refhost::TableMemory memory;
    for (auto _ : state) {
        refhost::SummedAreaCache cache;
        if (kept) cache.memory = &memory;
        std::vector<std::thread> helpers;
        for (int t = 1; t < threads; ++t) helpers.emplace_back([&] { cache.tableFor(world.world()); });
        benchmark::DoNotOptimize(&cache.tableFor(world.world()));
        for (auto& t : helpers) t.join();
    }
    // Seconds per pixel, printed with its SI prefix.
    state.counters["s_per_pixel"] = benchmark::Counter(
        double(width) * height, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["threads"] = threads;
    state.SetLabel(kept ? "memory kept from the frame before" : "memory allocated afresh");
}

BENCHMARK(BM_SummedAreaTableBuild)
    ->ArgNames({"h", "depth", "threads", "kept"})
    ->ArgsProduct({{1080, 2160}, {0, 1, 2}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same build for a float world with one NaN in it (a stray bad pixel of
// a CG plate): the sums leave it out and a second table counts it, on the
// thread that finishes the sums. Compare with the depth:2 rows above.
void BM_SummedAreaTableBuildWithANaN(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    refhost::Image world = vantbench::layer(Depth::F32, width, height);
    world.row<PixelFloat>(height / 2)[width / 2].green = std::numeric_limits<float>::quiet_NaN();
    refhost::TableMemory memory;
    for (auto _ : state) {
        refhost::SummedAreaCache cache;
        cache.memory = &memory;
        std::vector<std::thread> helpers;
        for (int t = 1; t < threads; ++t) helpers.emplace_back([&] { cache.tableFor(world.world()); });
        benchmark::DoNotOptimize(&cache.tableFor(world.world()));
        for (auto& t : helpers) t.join();
    }
    state.counters["s_per_pixel"] =
        benchmark::Counter(double(width) * height,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["threads"] = threads;
}

BENCHMARK(BM_SummedAreaTableBuildWithANaN)
    ->ArgName("h")
    ->Arg(1080)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The layer's box filter of a render at 1/N, alone: one thread and all cores.
void BM_BoxDownsample(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const auto depth = static_cast<Depth>(state.range(1));
    const int factor = static_cast<int>(state.range(2));
    int threads = static_cast<int>(state.range(3));
    if (threads == 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const refhost::Image layer = vantbench::layer(depth, width, height);
    refhost::WorkerPool pool(threads);
    for (auto _ : state) benchmark::DoNotOptimize(refhost::boxDownsample(layer, factor, factor, &pool).rowData(0));
    // Seconds per layer pixel, printed with its SI prefix.
    state.counters["s_per_pixel"] = benchmark::Counter(
        double(width) * height, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["threads"] = threads;
}

BENCHMARK(BM_BoxDownsample)
    ->ArgNames({"h", "depth", "n", "threads"})
    ->ArgsProduct({{1080, 2160}, {0, 1, 2}, {2, 3, 4}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
