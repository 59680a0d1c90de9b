// Where a render's frames go: image files (in the output's colour space,
// with their attributes and passes, each written atomically), one movie of
// every frame, and the warp maps. Every sink takes the frame's colour step
// and attributes the same way.
#pragma once

#include <memory>
#include <vector>

#include "renderer/job/plan.h"
#include "renderer/movies/stream.h"
#include "renderer/schedule/sink.h"

namespace vantorelle {

// A rendered frame in the output's colour space, as the plan's colour step asks (no colour option: as it is).
refhost::Image inOutputSpace(refhost::Image output, const FramePlan& plan);

class ImageFileSink final : public FrameSink {
public:
    ImageFileSink(const FramePattern& output, const FramePlan& plan) : output_(output), plan_(plan) {}
    void write(Frame& frame, const std::atomic<bool>* cancel) override;

private:
    const FramePattern& output_;
    const FramePlan& plan_;
};

// The frames encoded in their order into one movie.
class MovieFileSink final : public FrameSink {
public:
    MovieFileSink(std::shared_ptr<movies::MovieSink> movie, const FramePlan& plan)
        : movie_(std::move(movie)), plan_(plan) {}
    void write(Frame& frame, const std::atomic<bool>* cancel) override;
    void abort() override { movie_->abort(); }

private:
    std::shared_ptr<movies::MovieSink> movie_;
    const FramePlan& plan_;
};

// The warp maps of each frame, from its rendered ramp.
class WarpMapSink final : public FrameSink {
public:
    WarpMapSink(const WarpMapPlan& maps, const FramePlan& plan) : maps_(maps), plan_(plan) {}
    void write(Frame& frame, const std::atomic<bool>* cancel) override;

private:
    const WarpMapPlan& maps_;
    const FramePlan& plan_;
};

// Several sinks, written in the order given.
class SinkList final : public FrameSink {
public:
    void add(std::unique_ptr<FrameSink> sink) { sinks_.push_back(std::move(sink)); }
    bool empty() const { return sinks_.empty(); }
    void write(Frame& frame, const std::atomic<bool>* cancel) override {
        for (const auto& sink : sinks_) sink->write(frame, cancel);
    }
    void abort() override {
        for (const auto& sink : sinks_) sink->abort();
    }

private:
    std::vector<std::unique_ptr<FrameSink>> sinks_;
};

}  // namespace vantorelle
