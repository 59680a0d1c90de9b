#include "renderer/job/sources.h"

#include "renderer/job/movie_job.h"

#include <fmt/format.h>

#include "renderer/images/metadata.h"
#include "renderer/images/reader.h"
#include "renderer/movies/timecode.h"
#include "renderer/schedule/frame_stats.h"

namespace vantorelle {

using refhost::Image;

Image inWorkingSpace(Image input, const FramePlan& plan) {
    if (!plan.colour) return input;
    return plan.colour->toWorking(std::move(input), plan.render.depth);
}

StillSource::StillSource(Image image, std::vector<Image> passGroups, OIIO::ParamValueList attributes, double readMs,
                         const FramePlan& plan)
    : image_(std::make_shared<const Image>(inWorkingSpace(std::move(image), plan))),
      attributes_(std::move(attributes)),
      readMs_(readMs) {
    if (!passGroups.empty()) passGroups_ = std::make_shared<const std::vector<Image>>(std::move(passGroups));
}

void StillSource::take(Frame& frame, InputSlot&, const std::atomic<bool>*) {
    std::lock_guard lock(mutex_);
    frame.input = image_;
    frame.passGroups = passGroups_;
    frame.attributes = attributes_;
    // Read once, before the frames: its time counts in the first.
    frame.readMs = frame.index == 0 ? readMs_ : 0.0;
}

// Let go, so that it does not stay beside the last frames being written.
void StillSource::allRendered() {
    std::lock_guard lock(mutex_);
    image_.reset();
    passGroups_.reset();
}

// A sequence's frame, read into the render depth, and its attributes; a
// missing one's stand-in (transparent black, taken as black in the working space).
Image SequenceSource::read(int outputFrame, OIIO::ParamValueList& attributes) const {
    int frame = outputFrame;
    if (const auto standIn = plan_.standIns.find(outputFrame); standIn != plan_.standIns.end()) {
        if (!standIn->second) {
            attributes.clear();
            return Image(plan_.frame.render.depth, plan_.layer.width, plan_.layer.height);
        }
        frame = *standIn->second;
    }
    const std::string file = plan_.input.fileFor(frame);
    Image loaded;  // not const: the colour step takes it over
    ImageFileInfo info;
    try {
        loaded = readImage(file, plan_.maxImagePixels, &info, plan_.frame.render.depth);
    } catch (const Failure& e) {
        throw Failure(fmt::format("frame {}: {}", frame, e.what()));
    }
    if (loaded.width() != plan_.layer.width || loaded.height() != plan_.layer.height)
        throw Failure(fmt::format("frame {} ('{}') changed size while rendering", frame, file));
    if (info.windows != plan_.layer.windows)
        throw Failure(fmt::format("frame {} ('{}') changed its data or display window while rendering", frame, file));
    attributes = std::move(info.attributes);
    return inWorkingSpace(std::move(loaded), plan_.frame);
}

void SequenceSource::take(Frame& frame, InputSlot& slot, const std::atomic<bool>*) {
    slot.take();
    const auto start = FrameStats::Clock::now();
    frame.input = std::make_shared<const Image>(read(frame.number, frame.attributes));
    frame.readMs = FrameStats::msSince(start);
    const std::vector<int>& passChannels = plan_.frame.channels.extraIndices;
    if (passChannels.empty()) return;
    try {
        frame.passGroups = std::make_shared<const std::vector<Image>>(
            readPassGroups(plan_.input.fileFor(frame.number), passChannels, plan_.maxImagePixels));
    } catch (const Failure& e) {
        throw Failure(fmt::format("frame {}: {}", frame.number, e.what()));
    }
}

void MovieFileSource::take(Frame& frame, InputSlot& slot, const std::atomic<bool>* cancel) {
    // The turn is waited for before an input slot is taken.
    std::optional<movies::MovieSource::Turn> turn;
    turn.emplace(*movie_, frame.index, cancel);
    slot.take();
    const auto start = FrameStats::Clock::now();
    const movies::FramePtr decoded = turn->decode(frame.number);
    turn.reset();
    Image converted = movie_->convert(*decoded, frame.number, plan_.render.depth);
    frame.input = std::make_shared<const Image>(inWorkingSpace(std::move(converted), plan_));
    frame.attributes = movieFrameAttributes(movie_->info(), frame.number);
    frame.readMs = FrameStats::msSince(start);
    // Written as stills, the frames carry the movie's timing and pixel aspect.
    const movies::MovieInfo& info = movie_->info();
    const RationalScale& aspect = plan_.render.pixelAspect;
    frame.attributes =
        movieFrameAttributes(movies::timecodeAfter(info.timecode, info.rate, frame.number - 1), info.rate.num,
                             info.rate.den, static_cast<double>(aspect.num) / static_cast<double>(aspect.den));
}

}  // namespace vantorelle
