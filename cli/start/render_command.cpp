#include "cli/start/run_main.h"

#include <fmt/format.h>

#include "renderer/base/console.h"
#include "renderer/job/run_frames.h"
#include "renderer/schedule/frame_stats.h"
#include "renderer/images/file_threads.h"
#include "renderer/schedule/progress.h"
#include "cli/start/render_interrupt.h"
#include "renderer/job/plan.h"
#include "renderer/job/movie_job.h"
#include "renderer/movies/probe.h"
#include "renderer/movies/stream.h"
#include "refhost/refhost.h"

namespace vantorelle {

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
    return kExitOk;
}

bool describeMovieFile(const std::string& path, std::FILE* out) {
    if (!isMovieFile(path)) return false;
    const video::MovieReader movie(path, kDefaultMaxImagePixels);
    fmt::print(out, "{}", video::describeMovie(movie.info()));
    return true;
}

}  // namespace vantorelle
