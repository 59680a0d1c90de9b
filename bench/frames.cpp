// Whole frames through the reference host and the built module: 1920 × 1080
// and 3840 × 2160, every depth, draft and high quality, Tile Edges on and
// off, a weak distortion (Amount ±10) and a strong one (Amount ±400, whose
// footprints reach the 64-pixel clamp), on one thread and on all cores.
// Reported: milliseconds per frame (wall clock) and seconds per pixel. The
// same frames downsampled (1/2 to 1/4), and sequences with frames in flight.
#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/frame_setup.h"

namespace {

using refhost::Depth;

const refhost::Image& cachedLayer(Depth depth, int width, int height) {
    static std::map<std::tuple<int, int, int>, refhost::Image> layers;
    auto key = std::make_tuple(static_cast<int>(depth), width, height);
    auto it = layers.find(key);
    if (it == layers.end()) {
        layers.clear();  // one layer at a time: the 4K float one is 133 MB
        it = layers.emplace(key, vantbench::layer(depth, width, height)).first;
    }
    return it->second;
}

refhost::Host& host(int threads) {
    static std::map<int, std::unique_ptr<refhost::Host>> hosts;
    auto& h = hosts[threads];
    if (!h) h = std::make_unique<refhost::Host>(vantbench::module(), threads);
    return *h;
}

// The frame rendered once per iteration; a failed frame ends the benchmark with an error.
void renderEveryIteration(benchmark::State& state, refhost::Host& h, const refhost::Image& image,
                          const refhost::ParamStore& params, const refhost::RenderSettings& settings) {
    for (auto _ : state) {
        refhost::RenderResult r = h.render(image, params, 0, settings);
        if (r.code != kErrNone) {
            state.SkipWithError("the module failed the frame");
            break;
        }
        benchmark::DoNotOptimize(r.output.rowData(0));
    }
}

// Arguments: height (1080 or 2160), depth, high quality, tile edges, amount, threads (0: all).
void BM_Frame(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const auto depth = static_cast<Depth>(state.range(1));
    const bool high = state.range(2) != 0;
    const bool tile = state.range(3) != 0;
    const double amount = static_cast<double>(state.range(4));
    const int threads = static_cast<int>(state.range(5));

    const refhost::Image& image = cachedLayer(depth, width, height);
    const refhost::ParamStore params = vantbench::distortion(image, amount, tile);
    refhost::RenderSettings settings;
    settings.depth = depth;
    settings.quality = high ? kQualityHigh : kQualityLow;
    refhost::Host& h = host(threads);
    renderEveryIteration(state, h, image, params, settings);
    const double pixels = double(width) * height;
    // Seconds per pixel, printed with its SI prefix.
    state.counters["s_per_pixel"] = benchmark::Counter(
        pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["threads"] = h.threads();
    state.SetLabel(std::string(width == 3840 ? "4K " : "1080p ") + refhost::depthName(depth) + (high ? " high" : " draft") +
                   (tile ? " tile" : " notile") + (amount > 100 ? " strong" : " weak") +
                   (threads == 1 ? " 1-thread" : " all-cores"));
}

void frameArguments(benchmark::internal::Benchmark* b) {
    for (int height : {1080, 2160})
        for (int depth : {0, 1, 2})
            for (int high : {0, 1})
                for (int tile : {1, 0})
                    for (int amount : {10, 400})
                        for (int threads : {0, 1}) b->Args({height, depth, high, tile, amount, threads});
}

// The frames of the targets: draft and high at Amount ±40 (the usual look),
// Smart Render, Tile Edges on.
void targetArguments(benchmark::internal::Benchmark* b) {
    for (int height : {1080, 2160})
        for (int depth : {0, 1, 2})
            for (int high : {0, 1})
                for (int threads : {0, 1}) b->Args({height, depth, high, 1, 40, threads});
}

BENCHMARK(BM_Frame)
    ->Name("BM_TargetFrame")
    ->ArgNames({"h", "depth", "high", "tile", "amount", "threads"})
    ->Apply(targetArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.2);
BENCHMARK(BM_Frame)
    ->ArgNames({"h", "depth", "high", "tile", "amount", "threads"})
    ->Apply(frameArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.2);

// Downsampled frames: the same frame at 1/1, 1/2, 1/3 and 1/4 (the layer's
// box filter included, as in a render at 1/N), so that each row divided by
// its 1/1 row shows what does not shrink with the pixel count.
// Arguments: height, depth, high quality, 1/N, threads (0: all).
void BM_DownsampledFrame(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const auto depth = static_cast<Depth>(state.range(1));
    const bool high = state.range(2) != 0;
    const int factor = static_cast<int>(state.range(3));
    const refhost::Image& image = cachedLayer(depth, width, height);
    const refhost::ParamStore params = vantbench::distortion(image, 40, true);
    refhost::RenderSettings settings;
    settings.depth = depth;
    settings.quality = high ? kQualityHigh : kQualityLow;
    settings.downsampleX = settings.downsampleY = factor;
    refhost::Host& h = host(static_cast<int>(state.range(4)));
    renderEveryIteration(state, h, image, params, settings);
    state.counters["threads"] = h.threads();
}

BENCHMARK(BM_DownsampledFrame)
    ->ArgNames({"h", "depth", "high", "n", "threads"})
    ->ArgsProduct({{1080, 2160}, {0, 1, 2}, {0, 1}, {1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.2);

// A sequence: 100 frames of 1920 × 1080 8-bit draft, Amount 1 keyframed from
// 0 to 80 so that every frame differs, rendered with `inFlight` frames at once
// on one host (the renderer keeps 3 in flight); 1 is one after another.
// Reported: frames per second.
void BM_Sequence(benchmark::State& state) {
    constexpr int kFrames = 100;
    const int inFlight = static_cast<int>(state.range(0));
    const refhost::Image& image = cachedLayer(Depth::U8, 1920, 1080);
    refhost::ParamStore params = vantbench::distortion(image, 40, true);
    params.addKey(vantbench::kAmount1, 0, 0);
    params.addKey(vantbench::kAmount1, kFrames - 1, 80);
    refhost::RenderSettings settings;
    settings.quality = kQualityLow;
    refhost::Host& h = host(0);
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        auto renderFrames = [&] {
            for (int frame; (frame = next++) < kFrames;)
                if (h.render(image, params, frame, settings).code != kErrNone) failed = true;
        };
        std::vector<std::thread> others;
        for (int t = 1; t < inFlight; ++t) others.emplace_back(renderFrames);
        renderFrames();
        for (auto& t : others) t.join();
        if (failed) {
            state.SkipWithError("the module failed a frame");
            break;
        }
    }
    state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(inFlight == 1 ? "one after another" : std::to_string(inFlight) + " frames in flight");
}

BENCHMARK(BM_Sequence)->ArgName("in_flight")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
