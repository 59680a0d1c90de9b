#include "renderer/job/sinks.h"

#include "renderer/images/writer.h"

namespace vantorelle {

using refhost::Image;

Image inOutputSpace(Image output, const FramePlan& plan) {
    if (!plan.colour) return output;
    return plan.colour->toOutput(std::move(output));
}

void ImageFileSink::write(Frame& frame, const std::atomic<bool>* cancel) {
    WriteRequest request = frameWriteRequest(plan_, frame.output.outputRect, frame.attributes);
    frame.output.output = inOutputSpace(std::move(frame.output.output), plan_);
    if (plan_.colour)
        // The writer tags the file where its format has a place for it (PNG: sRGB or gamma 1).
        request.attributes.add_or_replace(
            OIIO::ParamValue("oiio:ColorSpace", OIIO::string_view(plan_.colour->outputSpace())));
    for (const Image& p : frame.passes) request.passes.push_back(&p);
    writeImageAtomic(output_.fileFor(frame.number), frame.output.output, request, cancel);
}

void MovieFileSink::write(Frame& frame, const std::atomic<bool>* cancel) {
    frame.output.output = inOutputSpace(std::move(frame.output.output), plan_);
    movie_->write(frame.index, frame.output.output, cancel);
}

// The maps are positions, not the image: none of its channels, passes, storage or metadata.
void WarpMapSink::write(Frame& frame, const std::atomic<bool>* cancel) {
    WriteRequest request = frameWriteRequest(plan_, frame.ramp->outputRect, {});
    request.channels.reset();
    request.encoding = {};
    request.attributes.clear();
    writeWarpMaps(maps_, *frame.ramp, request, frame.number, cancel);
}

}  // namespace vantorelle
