// Movies through the renderer: 1080p ProRes 422 HQ -> ProRes and H.264 ->
// H.264, 24 frames per run, frames per second of the whole command (decode,
// render, encode overlapping, frames in flight as for sequences), beside the
// same command with both amounts at 0 and the decode + encode alone (the
// movie read and written with no host in between): the effect's share is
// what the first adds to the others.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "cli/start/run_main.h"
#include "renderer/job/testcard.h"
#include "renderer/movies/reader.h"
#include "renderer/movies/writer.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorelle;
using refhost::Depth;

constexpr int kFrames = 24;

const fs::path& folder() {
    static const fs::path f = [] {
        auto p = fs::temp_directory_path() / "vant-bench-movies";
        fs::create_directories(p);
        return p;
    }();
    return f;
}

// A 1080p clip of the test card, each frame a little moved, in the codec.
const fs::path& clip(const std::string& codec) {
    static std::map<std::string, fs::path> clips;
    auto& path = clips[codec];
    if (!path.empty()) return path;
    path = folder() / (codec == "prores" ? "source.mov" : "source.mp4");
    const refhost::Image card = makeTestCard(codec == "prores" ? Depth::U16 : Depth::U8);
    movies::MovieWriteSpec spec;
    spec.target = path;
    spec.muxer = codec == "prores" ? "mov" : "mp4";
    spec.codec = movies::codecNamed(codec);
    spec.width = card.width();
    spec.height = card.height();
    spec.deep = card.depth() != Depth::U8;
    spec.tags = movies::effectiveTags({}, movies::codecPixels(*spec.codec, spec.deep, false), spec.width, spec.height);
    movies::MovieWriter writer(spec);
    for (int f = 0; f < kFrames; ++f) writer.encode(writer.convert(card));
    writer.finish(nullptr);
    return path;
}

RenderOptions command(const std::string& codec, const std::string& amount) {
    RenderOptions o;
    o.input = clip(codec).string();
    o.output = (folder() / (codec == "prores" ? "out.mov" : "out.mp4")).string();
    o.progress = ProgressMode::None;
    o.modulePath = VANT_MODULE_PATH;
    o.settings.push_back({"amount1", std::nullopt, amount, "--amount1"});
    o.settings.push_back({"amount2", std::nullopt, amount == "0" ? "0" : "-" + amount, "--amount2"});
    return o;
}

// Arguments: codec (0 ProRes, 1 H.264), amount (0 or 40).
void BM_MovieRender(benchmark::State& state) {
    const std::string codec = state.range(0) == 0 ? "prores" : "h264";
    const RenderOptions o = command(codec, std::to_string(state.range(1)));
    RunContext context;
    context.programDir = fs::path(VANT_MODULE_PATH).parent_path();
    context.err = std::fopen("/dev/null", "w");
    for (auto _ : state)
        if (runRender(o, context) != kExitOk) state.SkipWithError("the render failed");
    state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(fmt::format("1080p {0} -> {0}, amounts {1}", codec, state.range(1)));
}
BENCHMARK(BM_MovieRender)
    ->Args({0, 40})
    ->Args({0, 0})
    ->Args({1, 40})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The floor: every frame decoded and encoded again, no render.
void BM_MovieDecodeEncode(benchmark::State& state) {
    const std::string codec = state.range(0) == 0 ? "prores" : "h264";
    const fs::path in = clip(codec);
    for (auto _ : state) {
        movies::MovieReader reader(in, int64_t{1} << 30);
        const auto& info = reader.info();
        movies::MovieWriteSpec spec;
        spec.target = folder() / (codec == "prores" ? "floor.mov" : "floor.mp4");
        spec.muxer = codec == "prores" ? "mov" : "mp4";
        spec.codec = movies::codecNamed(codec);
        spec.width = info.width;
        spec.height = info.height;
        spec.deep = info.depth() != Depth::U8;
        spec.rate = info.rate;
        spec.tags =
            movies::effectiveTags(info.tags, movies::codecPixels(*spec.codec, spec.deep, false), info.width, info.height);
        movies::MovieWriter writer(spec);
        for (int f = 1; f <= info.frames; ++f) writer.encode(writer.convert(reader.read(f, info.depth())));
        writer.finish(nullptr);
    }
    state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(fmt::format("1080p {0} -> {0}, decode + encode only, one after the other", codec));
}
BENCHMARK(BM_MovieDecodeEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
