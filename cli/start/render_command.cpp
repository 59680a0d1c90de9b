#include "cli/start/run_main.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "renderer/base/console.h"
#include "renderer/job/run_frames.h"
#include "renderer/schedule/frame_stats.h"
#include "renderer/images/file_threads.h"
#include "renderer/schedule/progress.h"
#include "cli/start/render_interrupt.h"
#include "renderer/job/plan.h"
#include "renderer/job/warp_maps.h"
#include "renderer/job/movie_job.h"
#include "renderer/movies/probe.h"
#include "renderer/movies/stream.h"
#include "refhost/refhost.h"

namespace vantorelle {

namespace {

// The bytes of every file the run wrote (each once: a movie is one file).
std::optional<std::uintmax_t> bytesWritten(const RenderPlan& plan) {
    std::set<std::string> files;
    for (int i = 0; i < plan.frames.count(); ++i) {
        const int frame = plan.frames.frameAt(i);
        if (plan.writeImage) files.insert(plan.output.fileFor(frame));
        if (plan.maps) {
            if (plan.maps->stMap) files.insert(plan.maps->stMap->fileFor(frame));
            if (plan.maps->uvOffset) files.insert(plan.maps->uvOffset->fileFor(frame));
        }
    }
    std::uintmax_t total = 0;
    for (const std::string& file : files) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        if (ec) return std::nullopt;
        total += size;
    }
    return total;
}

}  // namespace

int runRender(const RenderOptions& o, const RunContext& context) {
    const auto runStart = FrameStats::Clock::now();
    useThreadsForImageFiles(o.threads);
    RenderPlan plan = makeRenderPlan(o, context.programDir, context.cancel);
    for (const std::string& note : plan.notes) say(context.err, "vantorelle: warning: {}\n", note);
    for (const std::string& warning : plan.frame.warnings) say(context.err, "vantorelle: warning: {}\n", warning);

    refhost::ParamStore params(plan.module->info(), plan.layer.width, plan.layer.height);
    applySettings(plan.frame.controls, params);
    refhost::Host host(*plan.module, o.threads);
    InterruptsReachHost interrupts(host);
    Progress progress(o.progress, plan.frames.count(), context.err);
    FrameStats stats(o.stats, context.err, runStart);

    const FramesOutcome outcome = renderFrames(plan, host, params, progress, stats, context.cancel);
    progress.finish();
    stats.total();

    if (outcome.interrupted || (context.cancel && context.cancel->load())) throw Interrupted();
    if (outcome.firstError) throw Failure(*outcome.firstError);
    if (plan.movieOutput) plan.movieOutput->finish(context.cancel);
    progress.summary(bytesWritten(plan));
    return kExitOk;
}

bool describeMovieFile(const std::string& path, std::FILE* out) {
    if (!isMovieFile(path)) return false;
    const video::MovieReader movie(path, kDefaultMaxImagePixels);
    fmt::print(out, "{}", video::describeMovie(movie.info()));
    return true;
}

}  // namespace vantorelle
