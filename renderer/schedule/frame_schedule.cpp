#include "renderer/schedule/frame_schedule.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <vector>

#include "renderer/schedule/frames_in_flight.h"
#include "renderer/request/options.h"
#include "renderer/movies/stream.h"

namespace vantorelle {

std::string codeMeaning(HostError code) {
    switch (code) {
        case kErrInterruptCancel: return " (interrupted)";
        case kErrOutOfMemory: return " (out of memory)";
        case kErrInternalStructDamaged: return " (internal structure damaged)";
        case kErrBadCallbackParam: return " (bad callback parameter)";
        default: return "";
    }
}

namespace {

using refhost::Image;

// A frame the module failed, with its error code.
struct ModuleFailed : Failure {
    ModuleFailed(const std::string& message, HostError moduleCode) : Failure(message), code(moduleCode) {}
    HostError code;
};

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
        // Each frame in flight reads and writes on its share of the cores.
        fileThreads_ = inFlight > 1 ? std::max(1, host_.threads() / inFlight) : 0;
        std::vector<std::thread> workers;
        for (int w = 1; w < inFlight; ++w) workers.emplace_back([this] { work(); });
        work();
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
        const FileThreadsShare share(fileThreads_);
        for (;;) {
            const int i = next_++;
            if (i >= plan_.frames.count() || stop_) return;
            const int frame = plan_.frames.frameAt(i);
            try {
                renderFrame(i, frame);
            } catch (const Interrupted&) {
                interrupted_ = true;
                stop_ = true;
                stopMovies();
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
            std::lock_guard lock(errorMutex_);
            if (!firstError_) {
                firstError_ = message;
                firstCode_ = code;
            }
            stop_ = true;
        }
        stopMovies();
    }

    // Frames waiting their turn at a movie input or output go no further.
    void stopMovies() {
        if (plan_.movieInput) plan_.movieInput->abort();
        if (plan_.movieOutput) plan_.movieOutput->abort();
    }

    // A sequence's frame, read into the render depth, and its attributes; a
    // missing one's stand-in.
    Image readFrame(int outputFrame, OIIO::ParamValueList& attributes) const {
        int frame = outputFrame;
        if (const auto standIn = plan_.standIns.find(outputFrame); standIn != plan_.standIns.end()) {
            if (!standIn->second) {
                attributes.clear();
                return Image(plan_.frame.render.depth, plan_.layer.width, plan_.layer.height);
            }
            frame = *standIn->second;
        }
        const std::string file = plan_.input.fileFor(frame);
        Image loaded;  // not const: a colour conversion takes it over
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
        attributes = std::move(info.attributes);
        if (plan_.frame.colour) return plan_.frame.colour->toWorking(std::move(loaded), plan_.frame.render.depth);
        return loaded;
    }

    // A movie's frame: decoded in its turn, converted after it, beside the next one's decoding.
    Image movieFrame(std::optional<video::MovieSource::Turn>& turn, int frame) {
        const video::FramePtr decoded = turn->decode(frame);
        turn.reset();
        return plan_.movieInput->convert(*decoded, frame, plan_.frame.render.depth);
    }

    // The frame rendered from `source`, in its turn.
    refhost::RenderResult render(const Image& source, int frame, double& renderMs) {
        InputSlot turn(renderTurns_);
        const auto start = FrameStats::Clock::now();
        const auto rows = [&](const refhost::FrameProgress& p) { progress_.rows(p); };
        refhost::RenderResult result =
            plan_.frame.motionBlur ? refhost::renderMotionBlurred(host_, source, params_, frame,
                                                                  *plan_.frame.motionBlur, plan_.frame.render, rows)
                                   : host_.render(source, params_, frame, plan_.frame.render, rows);
        renderMs = FrameStats::msSince(start);
        return result;
    }

    // The passes warped with the frame's field: each group as the colour of a
    // float image whose alpha is full, so that no alpha weights them.
    std::vector<Image> renderPasses(const std::vector<Image>& groups, int frame, double& renderMs) {
        std::vector<Image> warped;
        if (groups.empty()) return warped;
        refhost::RenderSettings settings = plan_.frame.render;
        settings.depth = refhost::Depth::F32;
        InputSlot turn(renderTurns_);
        const auto start = FrameStats::Clock::now();
        for (const Image& group : groups) {
            if (cancelled()) throw Interrupted();
            // Blurred over the same shutter as the colour (their alpha is full, so the mean is plain).
            refhost::RenderResult result =
                plan_.frame.motionBlur
                    ? refhost::renderMotionBlurred(host_, group, params_, frame, *plan_.frame.motionBlur, settings)
                    : host_.render(group, params_, frame, settings);
            if (result.code != kErrNone) {
                if (cancelled() || host_.interrupted()) throw Interrupted();
                throw Failure(fmt::format("frame {}: the effect failed on the render passes with error code {}{}",
                                          frame, result.code, codeMeaning(result.code)));
            }
            warped.push_back(std::move(result.output));
        }
        renderMs += FrameStats::msSince(start);
        return warped;
    }

    void checkRendered(const refhost::RenderResult& result, int frame) const {
        if (result.code == kErrNone) return;
        if (cancelled() || host_.interrupted()) throw Interrupted();
        throw Failure(fmt::format("frame {}: the effect failed with error code {}{}", frame, result.code,
                                  codeMeaning(result.code)));
    }

    // The warp maps of the frame (renderer/job/warp_maps.h): the ramp rendered in its turn, then written.
    void renderMaps(int frame, double& renderMs) {
        refhost::RenderResult ramp;
        {
            InputSlot turn(renderTurns_);
            const auto start = FrameStats::Clock::now();
            ramp = host_.render(plan_.maps->ramp, params_, frame, plan_.maps->render);
            renderMs += FrameStats::msSince(start);
        }
        checkRendered(ramp, frame);
        // The maps are positions, not the image: none of its channels, passes, storage or metadata.
        WriteRequest request = frameWriteRequest(plan_.frame, ramp.outputRect, {});
        request.channels.reset();
        request.encoding = {};
        request.attributes.clear();
        writeWarpMaps(*plan_.maps, ramp, request, frame, cancel_);
    }

    // Reads (a sequence's frame), renders and writes the i-th frame.
    void renderFrame(int i, int frame) {
        if (cancelled()) throw Interrupted();
        if (!plan_.writeImage) {
            double renderMs = 0;
            const auto writeStart = FrameStats::Clock::now();
            renderMaps(frame, renderMs);
            if (--rendersLeft_ == 0) plan_.still.reset();
            stats_.frame(frame, 0.0, renderMs, FrameStats::msSince(writeStart) - renderMs);
            progress_.frameDone(frame);
            return;
        }
        refhost::RenderResult result;
        double readMs = 0, renderMs = 0;
        OIIO::ParamValueList attributes;  // the frame's own: a sequence's timecode differs per frame
        std::vector<Image> passes;
        const std::vector<int>& passChannels = plan_.frame.channels.extraIndices;
        if (fromStill_) {
            attributes = plan_.stillAttributes;
            // A still is read once, before the frames; its time counts in the first.
            readMs = i == 0 ? plan_.stillReadMs : 0.0;
            result = render(*plan_.still, frame, renderMs);
            if (result.code == kErrNone) passes = renderPasses(plan_.stillPasses, frame, renderMs);
        } else {
            // A movie's frames are decoded in their order: the turn is
            // waited for before an input slot is taken.
            std::optional<video::MovieSource::Turn> movieTurn;
            if (plan_.movieInput) movieTurn.emplace(*plan_.movieInput, i, cancel_);
            InputSlot slot(inputs_);  // the input goes with it, before the frame is written
            if (cancelled()) throw Interrupted();
            const auto readStart = FrameStats::Clock::now();
            const Image loaded = movieTurn ? movieFrame(movieTurn, frame) : readFrame(frame, attributes);
            readMs = FrameStats::msSince(readStart);
            result = render(loaded, frame, renderMs);
            if (result.code == kErrNone && !passChannels.empty()) {
                const std::string file = plan_.input.fileFor(frame);
                std::vector<Image> groups;
                try {
                    groups = readPassGroups(file, passChannels, plan_.maxImagePixels);
                } catch (const Failure& e) {
                    throw Failure(fmt::format("frame {}: {}", frame, e.what()));
                }
                passes = renderPasses(groups, frame, renderMs);
            }
        }
        // Every frame rendered: the tables' memory and a still input are of no
        // further use and need not stay beside the frames being written.
        if (--rendersLeft_ == 0) {
            host_.stopKeepingTableMemory();
            plan_.still.reset();
            plan_.stillPasses.clear();
        }
        if (result.code != kErrNone) {
            if (cancelled() || host_.interrupted()) throw Interrupted();
            throw ModuleFailed(fmt::format("frame {}: the effect failed with error code {}{}", frame, result.code,
                                           codeMeaning(result.code)),
                               result.code);
        }
        if (plan_.maps) renderMaps(frame, renderMs);
        const auto writeStart = FrameStats::Clock::now();
        if (plan_.movieOutput) {
            plan_.movieOutput->write(i, result.output, cancel_);
        } else {
            WriteRequest request = frameWriteRequest(plan_.frame, result.outputRect, attributes);
            if (plan_.frame.colour) {
                result.output = plan_.frame.colour->toOutput(std::move(result.output));
                // The writer tags the file where its format has a place for it (PNG: sRGB or gamma 1).
                request.attributes.add_or_replace(
                    OIIO::ParamValue("oiio:ColorSpace", OIIO::string_view(plan_.frame.colour->outputSpace())));
            }
            for (const Image& p : passes) request.passes.push_back(&p);
            writeImageAtomic(plan_.output.fileFor(frame), result.output, request, cancel_);
        }
        const double writeMs = FrameStats::msSince(writeStart);
        stats_.frame(frame, readMs, renderMs, writeMs);
        {
            std::lock_guard lock(errorMutex_);
            written_.push_back({frame, (readMs + renderMs + writeMs) / 1000.0});
        }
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
    int fileThreads_ = 0;  // each frame's threads for its file work (0: every core)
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
    std::optional<HostError> firstCode_;
    std::vector<FramesOutcome::Written> written_;
};

}  // namespace

FramesOutcome renderFrames(RenderPlan& plan, refhost::Host& host, const refhost::ParamStore& params, Progress& progress,
                           FrameStats& stats, const std::atomic<bool>* cancel) {
    return FrameScheduler(plan, host, params, progress, stats, cancel).run();
}

}  // namespace vantorelle
