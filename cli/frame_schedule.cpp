#include "cli/frame_schedule.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <vector>

#include "cli/frames_in_flight.h"
#include "cli/options.h"

namespace vantorelle {
namespace {

using refhost::Image;

std::string codeMeaning(HostError code) {
    switch (code) {
        case kErrInterruptCancel: return " (interrupted)";
        case kErrOutOfMemory: return " (out of memory)";
        case kErrInternalStructDamaged: return " (internal structure damaged)";
        case kErrBadCallbackParam: return " (bad callback parameter)";
        default: return "";
    }
}

class FrameScheduler {
public:
    FrameScheduler(RenderPlan& plan, refhost::Host& host, const refhost::ParamStore& params, Progress& progress,
                   FrameStats& stats, const std::atomic<bool>* cancel)
        : plan_(plan),
          host_(host),
          params_(params),
          progress_(progress),
          stats_(stats),
          cancel_(cancel),
          fromStill_(plan.still.has_value()),
          rendersLeft_(plan.frames.count()) {}

    FramesOutcome run() {
        // Frames in flight keep the pool busy while others read and write.
        const int64_t frameBytes = int64_t{plan_.layer.width} * plan_.layer.height *
                                   static_cast<int64_t>(refhost::bytesPerPixel(plan_.frame.render.depth));
        const int64_t pixels = int64_t{plan_.layer.width} * plan_.layer.height;
        const int inFlight = framesInFlightFor(plan_.framesInFlight, plan_.frames.count(), frameBytes, pixels,
                                               MachineShare{host_.threads(), availableMemoryBytes()});
        inputs_.emplace(inputSlotsFor(inFlight));
        renderTurns_.emplace(rendersAtOnceFor(plan_.framesInFlight, inFlight));
        std::vector<std::thread> workers;
        for (int w = 1; w < inFlight; ++w) workers.emplace_back([this] { work(); });
        work();
        for (auto& t : workers) t.join();
        FramesOutcome outcome;
        outcome.interrupted = interrupted_;
        outcome.firstError = firstError_;
        return outcome;
    }

private:
    bool cancelled() const { return cancel_ && cancel_->load(); }

    // Takes the next frame until none is left or one failed.
    void work() {
        for (;;) {
            const int i = next_++;
            if (i >= plan_.frames.count() || stop_) return;
            const int frame = plan_.frames.frameAt(i);
            try {
                renderFrame(i, frame);
            } catch (const Interrupted&) {
                interrupted_ = true;
                stop_ = true;
            } catch (const Failure& e) {
                failWith(e.what());
            } catch (const refhost::HostFailure& e) {
                failWith(fmt::format("frame {}: {}", frame, e.what()));
            } catch (const std::bad_alloc&) {
                failWith(fmt::format("frame {}: out of memory", frame));
            } catch (const std::exception& e) {
                failWith(fmt::format("frame {}: {}", frame, e.what()));
            }
        }
    }

    void failWith(const std::string& message) {
        std::lock_guard lock(errorMutex_);
        if (!firstError_) firstError_ = message;
        stop_ = true;
    }

    // A sequence's frame, read into the render depth.
    Image readFrame(int frame) const {
        const std::string file = plan_.input.fileFor(frame);
        Image loaded;
        ImageFileInfo info;
        try {
            loaded = readImage(file, plan_.maxImagePixels, &info, plan_.frame.render.depth);
        } catch (const Failure& e) {
            throw Failure(fmt::format("frame {}: {}", frame, e.what()));
        }
        if (loaded.width() != plan_.layer.width || loaded.height() != plan_.layer.height)
            throw Failure(fmt::format("frame {} ('{}') changed size while rendering", frame, file));
        if (info.windows != plan_.layer.windows)
            throw Failure(
                fmt::format("frame {} ('{}') changed its data or display window while rendering", frame, file));
        return loaded;
    }

    // The frame rendered from `source`, in its turn.
    refhost::RenderResult render(const Image& source, int frame, double& renderMs) {
        InputSlot turn(renderTurns_);
        const auto start = FrameStats::Clock::now();
        refhost::RenderResult result = host_.render(source, params_, frame, plan_.frame.render,
                                                    [&](const refhost::FrameProgress& p) { progress_.rows(p); });
        renderMs = FrameStats::msSince(start);
        return result;
    }

    // Reads (a sequence's frame), renders and writes the i-th frame.
    void renderFrame(int i, int frame) {
        if (cancelled()) throw Interrupted();
        refhost::RenderResult result;
        double readMs = 0, renderMs = 0;
        if (fromStill_) {
            // A still is read once, before the frames; its time counts in the first.
            readMs = i == 0 ? plan_.stillReadMs : 0.0;
            result = render(*plan_.still, frame, renderMs);
        } else {
            InputSlot slot(inputs_);  // the input goes with it, before the frame is written
            if (cancelled()) throw Interrupted();
            const auto readStart = FrameStats::Clock::now();
            const Image loaded = readFrame(frame);
            readMs = FrameStats::msSince(readStart);
            result = render(loaded, frame, renderMs);
        }
        // Every frame rendered: the tables' memory and a still input are of no
        // further use and need not stay beside the frames being written.
        if (--rendersLeft_ == 0) {
            host_.stopKeepingTableMemory();
            plan_.still.reset();
        }
        if (result.code != kErrNone) {
            if (cancelled() || host_.interrupted()) throw Interrupted();
            throw Failure(fmt::format("frame {}: the effect failed with error code {}{}", frame, result.code,
                                      codeMeaning(result.code)));
        }
        const auto writeStart = FrameStats::Clock::now();
        writeImageAtomic(plan_.output.fileFor(frame), result.output, frameWriteRequest(plan_.frame, result.outputRect),
                         cancel_);
        stats_.frame(frame, readMs, renderMs, FrameStats::msSince(writeStart));
        progress_.frameDone(frame);
    }

    RenderPlan& plan_;
    refhost::Host& host_;
    const refhost::ParamStore& params_;
    Progress& progress_;
    FrameStats& stats_;
    const std::atomic<bool>* cancel_;

    const bool fromStill_;
    std::atomic<int> rendersLeft_;
    std::atomic<int> next_{0};
    std::atomic<bool> stop_{false}, interrupted_{false};
    std::mutex errorMutex_;
    // One frame renders at a time (the host's pool already spreads a frame
    // over every core), and only the next ones' inputs are read meanwhile
    // (inputSlotsFor: two for a few frames in flight): the other frames in
    // flight are being written, holding an output each. So a sequence holds
    // at most one area table, the input slots' inputs and the outputs.
    // Under `auto` a few render at once (rendersAtOnceFor).
    using Slots = std::counting_semaphore<kMaxFramesInFlight>;
    std::optional<Slots> renderTurns_;
    std::optional<Slots> inputs_;
    struct InputSlot {  // a slot of either kind, held for a scope
        Slots& inputs;
        explicit InputSlot(std::optional<Slots>& s) : inputs(*s) { inputs.acquire(); }
        ~InputSlot() { inputs.release(); }
    };
    std::optional<std::string> firstError_;
};

}  // namespace

FramesOutcome renderFrames(RenderPlan& plan, refhost::Host& host, const refhost::ParamStore& params, Progress& progress,
                           FrameStats& stats, const std::atomic<bool>* cancel) {
    return FrameScheduler(plan, host, params, progress, stats, cancel).run();
}

}  // namespace vantorelle
