// What planning a render with --missing skip costs: a shot of 3 frames on
// disk asked for as 1-3, 1-1000000 and 1-10000000. The frames kept are
// found from the folder's listing, so each row should cost about as much as
// the first (the 3 frames probed, the module loaded), in time and in memory;
// the run of missing frames is one warning whatever its length.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "renderer/frames/frame_list.h"
#include "renderer/images/writer.h"
#include "renderer/job/plan.h"
#include "refhost/refhost.h"

namespace {

namespace fs = std::filesystem;

// Frames 1-3 of a 64 x 48 shot, in a folder removed at exit.
struct Shot {
    fs::path dir = fs::temp_directory_path() / ("vantorelle-bench-missing-" + std::to_string(::getpid()));
    Shot() {
        fs::create_directories(dir);
        vantorelle::WriteRequest r;
        r.pixel = vantorelle::FilePixel::U8;
        for (int f = 1; f <= 3; ++f)
            vantorelle::writeImageAtomic(dir / ("in.000" + std::to_string(f) + ".png"),
                                         refhost::Image(refhost::Depth::U8, 64, 48), r);
    }
    ~Shot() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const fs::path& shot() {
    static const Shot s;
    return s.dir;
}

long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Argument: the last frame asked for.
void BM_SkipMissing(benchmark::State& state) {
    vantorelle::RenderOptions o;
    o.input = (shot() / "in.####.png").string();
    o.output = (shot() / "out.####.png").string();
    o.modulePath = VANT_MODULE_PATH;
    o.missing = vantorelle::MissingFrames::Skip;
    o.frames = vantorelle::FrameRange{1, static_cast<int>(state.range(0)), 1};
    const auto programDir = fs::path(VANT_MODULE_PATH).parent_path();
    size_t notes = 0;
    int kept = 0;
    for (auto _ : state) {
        const vantorelle::RenderPlan plan = vantorelle::makeRenderPlan(o, programDir, nullptr);
        notes = plan.notes.size();
        kept = plan.frames.count();
    }
    state.counters["frames_kept"] = kept;
    state.counters["warnings"] = static_cast<double>(notes);
    state.counters["peak_MiB"] = static_cast<double>(peakKiB()) / 1024;
}
BENCHMARK(BM_SkipMissing)->Arg(3)->Arg(1000000)->Arg(10000000)->ArgName("last")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
