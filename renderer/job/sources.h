// The frames a render reads: a still read once (the test card or one file),
// a sequence of files with stand-ins for missing frames, or a movie decoded
// in order. Every source hands its frames on in the working space (the
// colour step of the plan), with their passes and attributes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "renderer/frames/sequence.h"
#include "renderer/images/colour_spaces.h"
#include "renderer/job/plan.h"
#include "renderer/movies/stream.h"
#include "renderer/schedule/source.h"

namespace vantorelle {

// An input in the working space at `depth`, as the plan's colour step asks (no colour option: as it is).
refhost::Image inWorkingSpace(refhost::Image input, const FramePlan& plan);

// One image for every frame, let go once every frame has rendered from it.
class StillSource final : public FrameSource {
public:
    // `image` as read; `readMs` counts in the first frame.
    StillSource(refhost::Image image, std::vector<refhost::Image> passGroups, OIIO::ParamValueList attributes,
                double readMs, const FramePlan& plan);
    void take(Frame& frame, InputSlot& slot, const std::atomic<bool>* cancel) override;
    void allRendered() override;

private:
    std::mutex mutex_;
    std::shared_ptr<const refhost::Image> image_;
    std::shared_ptr<const std::vector<refhost::Image>> passGroups_;
    OIIO::ParamValueList attributes_;
    double readMs_;
};

// Nothing read: only the warp maps are rendered (no -o).
class NoImageSource final : public FrameSource {
public:
    void take(Frame&, InputSlot&, const std::atomic<bool>*) override {}
};

// A sequence's frames read as they render, a missing one's stand-in in its place.
class SequenceSource final : public FrameSource {
public:
    explicit SequenceSource(const RenderPlan& plan) : plan_(plan) {}
    void take(Frame& frame, InputSlot& slot, const std::atomic<bool>* cancel) override;

private:
    refhost::Image read(int frame, OIIO::ParamValueList& attributes) const;

    const RenderPlan& plan_;
};

// A movie's frames: decoded one at a time in their order, converted after
// (beside the next one's decoding).
class MovieFileSource final : public FrameSource {
public:
    MovieFileSource(std::shared_ptr<movies::MovieSource> movie, const FramePlan& plan)
        : movie_(std::move(movie)), plan_(plan) {}
    void take(Frame& frame, InputSlot& slot, const std::atomic<bool>* cancel) override;
    void abort() override { movie_->abort(); }

private:
    std::shared_ptr<movies::MovieSource> movie_;
    const FramePlan& plan_;
};

}  // namespace vantorelle
