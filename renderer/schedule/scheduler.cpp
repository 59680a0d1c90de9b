#include "renderer/schedule/scheduler.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>

namespace vantorelle {
namespace {

using Slots = std::counting_semaphore<>;

// A slot of either kind, held for a scope.
class HeldSlot {
public:
    explicit HeldSlot(Slots& slots) : slots_(slots) { slots_.acquire(); }
    ~HeldSlot() { slots_.release(); }
    HeldSlot(const HeldSlot&) = delete;
    HeldSlot& operator=(const HeldSlot&) = delete;

private:
    Slots& slots_;
};

// The input slot a source takes for one frame, given back once it rendered.
class FrameInputSlot final : public InputSlot {
public:
    FrameInputSlot(Slots& slots, const std::atomic<bool>* cancel) : slots_(slots), cancel_(cancel) {}
    ~FrameInputSlot() { release(); }
    void take() override {
        if (held_) return;
        slots_.acquire();
        held_ = true;
        if (cancel_ && cancel_->load()) throw Interrupted();
    }
    void release() {
        if (held_) slots_.release();
        held_ = false;
    }

private:
    Slots& slots_;
    const std::atomic<bool>* cancel_;
    bool held_ = false;
};

class Scheduler {
public:
    Scheduler(const ScheduleSettings& settings, FrameSource& source, FrameRenderer& renderer, FrameSink& sink,
              ScheduleReports reports, const std::atomic<bool>* cancel)
        : settings_(settings),
          source_(source),
          renderer_(renderer),
          sink_(sink),
          reports_(reports),
          cancel_(cancel),
          rendersLeft_(static_cast<int>(settings.frames.size())),
          inputs_(std::max(1, settings.inputSlots)),
          renderTurns_(std::max(1, settings.rendersAtOnce)) {}

    FramesOutcome run() {
        const auto loop = [this] {
            if (settings_.eachWorker)
                settings_.eachWorker([this] { work(); });
            else
                work();
        };
        std::vector<std::thread> workers;
        for (int w = 1; w < settings_.inFlight; ++w) workers.emplace_back(loop);
        loop();
        for (auto& t : workers) t.join();
        FramesOutcome outcome;
        outcome.interrupted = interrupted_;
        outcome.firstError = firstError_;
        outcome.moduleCode = firstCode_;
        outcome.written = std::move(written_);
        return outcome;
    }

private:
    bool cancelled() const { return cancel_ && cancel_->load(); }

    // Takes the next frame until none is left or one failed.
    void work() {
        for (;;) {
            const int i = next_++;
            if (i >= static_cast<int>(settings_.frames.size()) || stop_) return;
            const int frame = settings_.frames[static_cast<size_t>(i)];
            try {
                runFrame(i, frame);
            } catch (const Interrupted&) {
                interrupted_ = true;
                stop_ = true;
                stopWaiting();
            } catch (const ModuleFailed& e) {
                failWith(e.what(), e.code);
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

    void failWith(const std::string& message, std::optional<HostError> code = std::nullopt) {
        {
            std::lock_guard lock(mutex_);
            if (!firstError_) {
                firstError_ = message;
                firstCode_ = code;
            }
            stop_ = true;
        }
        stopWaiting();
    }

    // Frames waiting their turn at the source or the sink go no further.
    void stopWaiting() {
        source_.abort();
        sink_.abort();
    }

    // Counts a render done (or failed); the last tells the source and the renderer.
    struct RenderCounted {
        Scheduler& s;
        ~RenderCounted() {
            if (--s.rendersLeft_ != 0) return;
            s.renderer_.allRendered();
            s.source_.allRendered();
        }
    };

    // Reads (takes from the source), renders and writes the i-th frame.
    void runFrame(int i, int number) {
        if (cancelled()) throw Interrupted();
        Frame frame;
        frame.index = i;
        frame.number = number;
        {
            FrameInputSlot slot(inputs_, cancel_);  // the input goes with it, before the frame is written
            {
                const RenderCounted counted{*this};
                source_.take(frame, slot, cancel_);
                const HeldSlot turn(renderTurns_);
                const auto start = FrameStats::Clock::now();
                renderer_.render(frame);
                frame.renderMs += FrameStats::msSince(start);
            }
            frame.input.reset();
            frame.passGroups.reset();
        }
        const auto writeStart = FrameStats::Clock::now();
        sink_.write(frame, cancel_);
        const double writeMs = FrameStats::msSince(writeStart);
        reports_.stats.frame(number, frame.readMs, frame.renderMs, writeMs);
        {
            std::lock_guard lock(mutex_);
            written_.push_back({number, (frame.readMs + frame.renderMs + writeMs) / 1000.0});
        }
        reports_.progress.frameDone(number);
    }

    const ScheduleSettings& settings_;
    FrameSource& source_;
    FrameRenderer& renderer_;
    FrameSink& sink_;
    ScheduleReports reports_;
    const std::atomic<bool>* cancel_;

    std::atomic<int> rendersLeft_;
    std::atomic<int> next_{0};
    std::atomic<bool> stop_{false}, interrupted_{false};
    std::mutex mutex_;
    // One frame renders at a time (the host's pool already spreads a frame
    // over every core), and only the next ones' inputs are read meanwhile:
    // the other frames in flight are being written, holding an output each.
    // So a sequence holds at most one area table, the input slots' inputs
    // and the outputs.
    Slots inputs_;
    Slots renderTurns_;
    std::optional<std::string> firstError_;
    std::optional<HostError> firstCode_;
    std::vector<FramesOutcome::Written> written_;
};

}  // namespace

FramesOutcome scheduleFrames(const ScheduleSettings& settings, FrameSource& source, FrameRenderer& renderer,
                             FrameSink& sink, ScheduleReports reports, const std::atomic<bool>* cancel) {
    return Scheduler(settings, source, renderer, sink, reports, cancel).run();
}

}  // namespace vantorelle
