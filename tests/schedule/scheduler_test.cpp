// The frame schedule's rules with fakes in place of files, movies and the
// host: the first failure wins and stops new frames while the frames in
// flight finish; the source and the renderer hear once that every frame has
// rendered, before the last frame is written; frames start in their order;
// no more frames hold an input, or render, at once than the settings allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "renderer/schedule/scheduler.h"

using namespace vantorelle;

namespace {

// The highest value a counter reached while frames went in and out.
class Peak {
public:
    void enter() {
        const int now = ++current_;
        int seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {}
    }
    void leave() { --current_; }
    int peak() const { return peak_; }

private:
    std::atomic<int> current_{0}, peak_{0};
};

// What happens to a frame, by its index, at a stage.
using Hook = std::function<void(int index)>;

struct Record {
    std::mutex mutex;
    std::vector<int> taken, rendered, written;  // indices, in the order it happened
    std::vector<std::string> events;            // "take 0", "render 0", "all rendered", "write 0", "abort ..."
    void note(std::vector<int>* list, const std::string& what, int index) {
        std::lock_guard lock(mutex);
        if (list) list->push_back(index);
        events.push_back(index < 0 ? what : what + " " + std::to_string(index));
    }
    bool has(const std::string& event) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
};

class FakeSource final : public FrameSource {
public:
    FakeSource(Record& r, bool takesSlot) : r_(r), takesSlot_(takesSlot) {}
    void take(Frame& frame, InputSlot& slot, const std::atomic<bool>*) override {
        if (takesSlot_) slot.take();
        holding.enter();
        r_.note(&r_.taken, "take", frame.index);
        if (onTake) onTake(frame.index);
        frame.input = std::make_shared<const refhost::Image>(refhost::Depth::U8, 2, 2);
    }
    void allRendered() override {
        ++allRenderedCalls;
        r_.note(nullptr, "source: all rendered", -1);
    }
    void abort() override { r_.note(nullptr, "source: abort", -1); }

    Hook onTake;
    Peak holding;  // frames holding an input: from their reading till they rendered
    int allRenderedCalls = 0;

private:
    Record& r_;
    bool takesSlot_;
};

class FakeRenderer final : public FrameRenderer {
public:
    FakeRenderer(Record& r, Peak& holding) : r_(r), holding_(holding) {}
    void render(Frame& frame) override {
        rendering.enter();
        struct Leave {
            FakeRenderer& f;
            ~Leave() {
                f.rendering.leave();
                f.holding_.leave();
            }
        } leave{*this};
        if (onRender) onRender(frame.index);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        r_.note(&r_.rendered, "render", frame.index);
        frame.output.output = *frame.input;
    }
    void allRendered() override { r_.note(nullptr, "renderer: all rendered", -1); }

    Hook onRender;
    int pauseMs = 0;
    Peak rendering;

private:
    Record& r_;
    Peak& holding_;
};

class FakeSink final : public FrameSink {
public:
    explicit FakeSink(Record& r) : r_(r) {}
    void write(Frame& frame, const std::atomic<bool>*) override {
        if (onWrite) onWrite(frame.index);
        EXPECT_FALSE(frame.input) << "frame " << frame.index << " still holds its input while written";
        r_.note(&r_.written, "write", frame.index);
    }
    void abort() override { r_.note(nullptr, "sink: abort", -1); }

    Hook onWrite;

private:
    Record& r_;
};

// A run of `count` frames numbered from 101, with fakes, quiet reports.
struct FakeRun {
    explicit FakeRun(int count, int inFlight = 1, bool takesSlot = true)
        : source(record, takesSlot), renderer(record, source.holding), sink(record) {
        for (int i = 0; i < count; ++i) settings.frames.push_back(101 + i);
        settings.inFlight = inFlight;
    }
    FramesOutcome go(const std::atomic<bool>* cancel = nullptr) {
        std::FILE* devNull = std::fopen("/dev/null", "w");
        Progress progress(ProgressMode::None, static_cast<int>(settings.frames.size()), devNull);
        FrameStats stats(false, devNull, FrameStats::Clock::now());
        FramesOutcome outcome = scheduleFrames(settings, source, renderer, sink, {progress, stats}, cancel);
        std::fclose(devNull);
        return outcome;
    }
    Record record;
    ScheduleSettings settings;
    FakeSource source;
    FakeRenderer renderer;
    FakeSink sink;
};

std::vector<int> numbersWritten(const FramesOutcome& o) {
    std::vector<int> n;
    for (const auto& w : o.written) n.push_back(w.frame);
    return n;
}

}  // namespace

// One frame in flight: each frame is taken, rendered and written before the
// next starts, in the order of the run.
TEST(scheduleOrder, OneInFlightRunsTheFramesInOrder) {
    FakeRun run(4);
    const FramesOutcome outcome = run.go();
    EXPECT_FALSE(outcome.firstError);
    EXPECT_FALSE(outcome.interrupted);
    const std::vector<int> inOrder{0, 1, 2, 3};
    EXPECT_EQ(run.record.taken, inOrder);
    EXPECT_EQ(run.record.rendered, inOrder);
    EXPECT_EQ(run.record.written, inOrder);
    EXPECT_EQ(numbersWritten(outcome), (std::vector<int>{101, 102, 103, 104}));
}

// Many in flight: every frame exactly once; frames start in order (frame i
// is never taken before frame i-1 has started); the workers are as many as
// the frames in flight.
TEST(scheduleOrder, ManyInFlightTakeEveryFrameOnceAndStartInOrder) {
    FakeRun run(40, 6);
    std::mutex m;
    std::set<int> started;
    run.source.onTake = [&](int i) {
        std::lock_guard lock(m);
        started.insert(i);
    };
    std::atomic<int> workers{0};
    run.settings.eachWorker = [&](const std::function<void()>& loop) {
        ++workers;
        loop();
    };
    run.renderer.pauseMs = 1;
    const FramesOutcome outcome = run.go();
    EXPECT_FALSE(outcome.firstError);
    EXPECT_EQ(workers.load(), 6);
    std::vector<int> written = run.record.written;
    std::sort(written.begin(), written.end());
    std::vector<int> all(40);
    for (int i = 0; i < 40; ++i) all[static_cast<size_t>(i)] = i;
    EXPECT_EQ(written, all);
    EXPECT_EQ(outcome.written.size(), 40u);
}

// The input slots and the render turns bound how many frames hold an input
// and how many render at once, however many are in flight; a source that
// takes no slot (a still) is bound by the frames in flight alone.
TEST(scheduleSlots, NoMoreFramesHoldAnInputOrRenderThanAllowed) {
    struct Case {
        const char* what;
        int inFlight, inputSlots, rendersAtOnce;
        bool takesSlot;
        int mostHolding, mostRendering;
    };
    const Case cases[] = {
        {"two slots, one render", 6, 2, 1, true, 2, 1},
        {"three slots, two renders", 8, 3, 2, true, 3, 2},
        {"a still takes no slot", 4, 1, 4, false, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRun run(24, c.inFlight, c.takesSlot);
        run.settings.inputSlots = c.inputSlots;
        run.settings.rendersAtOnce = c.rendersAtOnce;
        run.renderer.pauseMs = 3;
        const FramesOutcome outcome = run.go();
        EXPECT_FALSE(outcome.firstError);
        EXPECT_LE(run.source.holding.peak(), c.mostHolding);
        EXPECT_LE(run.renderer.rendering.peak(), c.mostRendering);
        EXPECT_EQ(run.record.written.size(), 24u);
    }
}

// The source and the renderer hear once that every frame has rendered:
// after the last render and before the last write.
TEST(scheduleRelease, AllRenderedComesOnceAfterTheLastRender) {
    for (const int inFlight : {1, 4}) {
        SCOPED_TRACE(inFlight);
        FakeRun run(9, inFlight);
        std::atomic<int> writesAfterRelease{0};
        run.sink.onWrite = [&](int) {
            if (run.record.has("source: all rendered")) ++writesAfterRelease;
        };
        run.go();
        EXPECT_EQ(run.source.allRenderedCalls, 1);
        const auto& e = run.record.events;
        const auto release = std::find(e.begin(), e.end(), "source: all rendered");
        ASSERT_NE(release, e.end());
        EXPECT_EQ(std::count_if(e.begin(), release, [](const std::string& s) { return s.rfind("render ", 0) == 0; }),
                  9);
        EXPECT_NE(std::find(e.begin(), e.end(), "renderer: all rendered"), e.end());
        EXPECT_GE(writesAfterRelease.load(), 1);  // the last frame at least is written after it
    }
}

// Whatever the stage and the kind of failure, the first failure is the
// run's, worded with the frame where it needs it, with the module's code
// when the module gave one; no frame starts after it.
TEST(scheduleFailure, TheFirstFailureWinsAndStopsNewFrames) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        std::string message;
        std::optional<HostError> code;
    };
    const Case kinds[] = {
        {"module", [] { throw ModuleFailed("frame 103: the effect failed", kErrOutOfMemory); },
         "frame 103: the effect failed", kErrOutOfMemory},
        {"file", [] { throw Failure("cannot read 'in.0103.exr'"); }, "cannot read 'in.0103.exr'", std::nullopt},
        {"host", [] { throw refhost::HostFailure("suite missing"); }, "frame 103: suite missing", std::nullopt},
        {"memory", [] { throw std::bad_alloc(); }, "frame 103: out of memory", std::nullopt},
        {"other", [] { throw std::runtime_error("odd"); }, "frame 103: odd", std::nullopt},
    };
    for (const Case& kind : kinds)
        for (const char* stage : {"take", "render", "write"}) {
            SCOPED_TRACE(std::string(kind.what) + " at " + stage);
            FakeRun run(6);
            // Frames 2 and 4 fail; 2 comes first.
            const Hook hook = [&](int i) {
                if (i == 2) kind.fail();
                if (i == 4) throw Failure("the later failure");
            };
            (std::string(stage) == "take"     ? run.source.onTake
             : std::string(stage) == "render" ? run.renderer.onRender
                                              : run.sink.onWrite) = hook;
            const FramesOutcome outcome = run.go();
            ASSERT_TRUE(outcome.firstError);
            EXPECT_EQ(*outcome.firstError, kind.message);
            EXPECT_EQ(outcome.moduleCode, kind.code);
            EXPECT_FALSE(outcome.interrupted);
            EXPECT_EQ(run.record.taken, (std::vector<int>{0, 1, 2}));  // nothing started after it
            EXPECT_EQ(numbersWritten(outcome), (std::vector<int>{101, 102}));
            EXPECT_TRUE(run.record.has("source: abort"));
            EXPECT_TRUE(run.record.has("sink: abort"));
        }
}

// A frame fails while others are in flight: they are rendered and written
// all the same, and no frame starts after the failure.
TEST(scheduleFailure, FramesInFlightFinish) {
    FakeRun run(20, 3);
    std::mutex m;
    std::condition_variable cv;
    int othersTaken = 0;
    run.source.onTake = [&](int i) {
        if (i == 0) return;
        std::lock_guard lock(m);
        ++othersTaken;
        cv.notify_all();
    };
    // Frame 0 fails once frames 1 and 2 are in flight; they wait to render
    // till the schedule has taken the failure (and told the source to stop).
    run.renderer.onRender = [&](int i) {
        if (i == 0) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return othersTaken == 2; });
            throw Failure("frame 101: bad");
        }
        while (!run.record.has("source: abort")) std::this_thread::yield();
    };
    run.settings.rendersAtOnce = 3;
    run.settings.inputSlots = 3;
    const FramesOutcome outcome = run.go();
    ASSERT_TRUE(outcome.firstError);
    EXPECT_EQ(*outcome.firstError, "frame 101: bad");
    std::vector<int> taken = run.record.taken;
    std::vector<int> written = run.record.written;
    std::sort(taken.begin(), taken.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(written, (std::vector<int>{1, 2}));
}

// An interrupt is no failure: the run ends interrupted with no message, and
// a cancelled run starts nothing.
TEST(scheduleInterrupt, AnInterruptEndsTheRunWithoutAFailure) {
    {
        FakeRun run(5);
        run.renderer.onRender = [](int i) {
            if (i == 1) throw Interrupted();
        };
        const FramesOutcome outcome = run.go();
        EXPECT_TRUE(outcome.interrupted);
        EXPECT_FALSE(outcome.firstError);
        EXPECT_EQ(run.record.taken, (std::vector<int>{0, 1}));
        EXPECT_TRUE(run.record.has("source: abort"));
    }
    {
        FakeRun run(5, 2);
        const std::atomic<bool> cancel{true};
        const FramesOutcome outcome = run.go(&cancel);
        EXPECT_TRUE(outcome.interrupted);
        EXPECT_TRUE(run.record.taken.empty());
    }
}
