/*
 * Carries out a render from parsed options to finished files, and describes movies and images for
 * the info command. runRender has a plan made first, and what follows works from it: the parameter
 * store, the host, the frame loop and the closing reports. The helpers above it read the same plan
 * once the frames are done, one to name the files of each frame, the other to add up their sizes.
 * Trouble leaves as exceptions, which runCommand turns into exit codes.
 */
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
#include "renderer/images/image_description.h"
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

// -v: per frame, the file read (or the frame held in its place) and the
// files written, once every frame is written.
std::vector<std::string> readAndWritten(const RenderPlan& plan) {
    const std::vector<std::string> writes = plannedWrites(plan);
    std::vector<std::string> lines;
    // Counts on across the ranges, since writes is indexed over the whole run: with ranges of 3
    // and 2 frames, the second range starts at writes[3].
    size_t i = 0;
    for (const FrameRange& r : plan.frames.ranges())
        for (int k = 0; k < r.count(); ++k, ++i) {
            const int frame = r.frameAt(k);
            std::string read;
            if (plan.input.path.empty()) {
                read = "the test card";
            } else if (plan.movieInput) {
                read = fmt::format("frame {} of {}", frame, plan.input.path);
            } else if (!plan.input.isSequence) {
                read = plan.input.path;
            } else if (auto standIn = plan.standIns.find(frame); standIn != plan.standIns.end()) {
                read = standIn->second ? plan.input.fileFor(*standIn->second) + " (held: frame not on disk)"
                                       : "nothing (frame not on disk: transparent black)";
            } else {
                read = plan.input.fileFor(frame);
            }
            // writes[i] is "frame N: FILES".
            const std::string& w = writes[i];
            // Cuts at the first ": ", so a later one inside a file name survives: in "frame 7:
            // out.7.exr" find gives 7, and the text from 9 on is "out.7.exr".
            lines.push_back(fmt::format("frame {}: read {}; wrote {}", frame, read, w.substr(w.find(": ") + 2)));
        }
    if (plan.movieOutput) lines.push_back(fmt::format("wrote {} ({} frames)", plan.output.path, plan.frames.count()));
    return lines;
}

}  // namespace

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
        // One size that cannot be read makes the whole total unknown rather than too small; the
        // error_code overload keeps file_size from throwing after a render that succeeded.
        if (ec) return std::nullopt;
        total += size;
    }
    return total;
}

}  // namespace

int runRender(const RenderOptions& o, const RunContext& context) {
    const auto runStart = FrameStats::Clock::now();
    // Comes before the plan, because planning can already read an input image.
    useThreadsForImageFiles(o.threads);
    RenderPlan plan = makeRenderPlan(o, context.programDir, context.cancel);
    if (plan.dryRun) {
        for (const std::string& line : plannedWrites(plan)) say(context.out, "{}\n", line);
        return kExitOk;
    }
    if (!o.quiet) {
        for (const std::string& note : plan.notes) say(context.err, "vantorelle: warning: {}\n", note);
        for (const std::string& warning : plan.frame.warnings) say(context.err, "vantorelle: warning: {}\n", warning);
    }

    refhost::ParamStore params(plan.module->info(), plan.layer.width, plan.layer.height);
    applySettings(plan.frame.controls, params);
    refhost::Host host(*plan.module, o.threads);
    // Declared after host, so it is destroyed first, also when an exception leaves: a stop signal
    // then never reaches a host that is gone.
    InterruptsReachHost interrupts(host);
    Progress progress(o.quiet ? ProgressMode::None : o.progress, plan.frames.count(), context.err);
    FrameStats stats(o.stats, context.err, runStart);

    const FramesOutcome outcome = renderFrames(plan, host, params, progress, stats, context.cancel);
    progress.finish();
    stats.total();

    // Tested before firstError, so that a run that was stopped ends as interrupted even if a frame
    // also failed.
    if (outcome.interrupted || (context.cancel && context.cancel->load())) throw Interrupted();
    if (outcome.firstError) throw Failure(*outcome.firstError);
    // Reached only when no error was reported and no stop was seen; it comes before the summary,
    // which takes the file's size from disk.
    if (plan.movieOutput) plan.movieOutput->finish(context.cancel);
    progress.summary(bytesWritten(plan));
    if (o.verbose)
        for (const std::string& line : readAndWritten(plan)) say(context.err, "vantorelle: {}\n", line);
    return kExitOk;
}

bool describeMediaFile(const std::string& path, std::FILE* out) {
    if (isMovieFile(path)) {
        const movies::MovieReader movie(path, kDefaultMaxImagePixels);
        fmt::print(out, "{}", movies::describeMovie(movie.info()));
        return true;
    }
    // False sends runInfo on to treat the path as a module.
    if (!isImageFileName(path)) return false;
    fmt::print(out, "{}", describeImageFile(path, kDefaultMaxImagePixels));
    return true;
}

}  // namespace vantorelle
