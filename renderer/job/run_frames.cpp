/*
 * Turns a checked plan into a run: schedule settings, one frame source, the host's renderer and a
 * list of sinks, all passed to scheduleFrames. The renderer and the sinks hold references into the
 * plan, so it must stay in place until the run returns. A still input is moved out of the plan, so
 * the same plan cannot supply it to a second run.
 */
#include "renderer/job/run_frames.h"

#include <algorithm>
#include <memory>

#include "renderer/base/errors.h"
#include "renderer/images/file_threads.h"
#include "renderer/job/sinks.h"
#include "renderer/job/sources.h"
#include "renderer/schedule/frames_in_flight.h"

namespace vantorelle {
namespace {

std::unique_ptr<FrameSource> sourceFor(RenderPlan& plan) {
    if (!plan.writeImage) {
        plan.still.reset();
        return std::make_unique<NoImageSource>();
    }
    if (plan.movieInput) return std::make_unique<MovieFileSource>(plan.movieInput, plan.frame);
    if (plan.still) {
        auto still = std::make_unique<StillSource>(std::move(*plan.still), std::move(plan.stillPasses),
                                                   std::move(plan.stillAttributes), plan.stillReadMs, plan.frame);
        // Moving from the optional's value leaves the optional engaged; the reset is what makes
        // plan.still test as empty.
        plan.still.reset();
        plan.stillPasses.clear();
        return still;
    }
    return std::make_unique<SequenceSource>(plan);
}

// The warp maps are written before the image, as their ramp renders after it.
std::unique_ptr<FrameSink> sinkFor(const RenderPlan& plan) {
    auto sinks = std::make_unique<SinkList>();
    if (plan.maps) sinks->add(std::make_unique<WarpMapSink>(*plan.maps, plan.frame));
    // A movie takes precedence over image files; with neither, the list holds at most the map
    // sink.
    if (plan.movieOutput)
        sinks->add(std::make_unique<MovieFileSink>(plan.movieOutput, plan.frame));
    else if (plan.writeImage)
        sinks->add(std::make_unique<ImageFileSink>(plan.output, plan.frame));
    return sinks;
}

// Frames in flight keep the pool busy while others read and write; each reads
// and writes on its share of the cores.
ScheduleSettings scheduleFor(const RenderPlan& plan, const refhost::Host& host) {
    ScheduleSettings s;
    for (int i = 0; i < plan.frames.count(); ++i) s.frames.push_back(plan.frames.frameAt(i));
    // Widened before multiplying: 50000 x 50000 is 2.5 billion, too large for a 32-bit int.
    const int64_t pixels = int64_t{plan.layer.width} * plan.layer.height;
    const int64_t frameBytes = pixels * static_cast<int64_t>(refhost::bytesPerPixel(plan.frame.render.depth));
    s.inFlight = framesInFlightFor(plan.framesInFlight, plan.frames.count(), frameBytes, pixels,
                                   MachineShare{host.threads(), availableMemoryBytes()});
    s.inputSlots = inputSlotsFor(s.inFlight);
    s.rendersAtOnce = rendersAtOnceFor(plan.framesInFlight, s.inFlight);
    // With 16 host threads, 4 frames in flight get 4 each; with 4 threads and 8 frames the
    // division gives 0, raised to 1. A lone frame passes 0.
    const int fileThreads = s.inFlight > 1 ? std::max(1, host.threads() / s.inFlight) : 0;
    // The count is captured by value because the lambda outlives this function; the share lasts as
    // long as the worker's loop.
    s.eachWorker = [fileThreads](const std::function<void()>& loop) {
        const FileThreadsShare share(fileThreads);
        loop();
    };
    return s;
}

}  // namespace

FramesOutcome renderFrames(RenderPlan& plan, refhost::Host& host, const refhost::ParamStore& params, Progress& progress,
                           FrameStats& stats, const std::atomic<bool>* cancel) {
    // A dry run's plan stops before the layer is read: it has nothing to render.
    if (plan.dryRun) throw UsageError("--dry-run: only the vantorelle program makes dry runs; this renders");
    const ScheduleSettings settings = scheduleFor(plan, host);
    const std::unique_ptr<FrameSource> source = sourceFor(plan);
    const std::unique_ptr<FrameSink> sink = sinkFor(plan);
    HostFrameRenderer renderer(plan, host, params, progress, cancel);
    return scheduleFrames(settings, *source, renderer, *sink, {progress, stats}, cancel);
}

}  // namespace vantorelle
