#include "renderer/job/movie_job.h"

#include <fmt/format.h>

#include <system_error>

#include "renderer/formats/movie_containers.h"
#include "renderer/job/plan.h"
#include "renderer/base/text.h"
#include "renderer/movies/stream.h"
#include "renderer/movies/timecode.h"

namespace vantorelle {
namespace fs = std::filesystem;
using refhost::Depth;

namespace {

const MovieContainer* movieRowFor(const fs::path& path) { return movieContainerFor(path); }

int layerBits(Depth d) { return d == Depth::U8 ? 8 : d == Depth::U16 ? 16 : 32; }

// Colour tags of the output: the input movie's, with what an untagged
// stream is read as filled in; images are taken as BT.709.
video::ColourTags outputTags(const RenderPlan& plan, AVPixelFormat pixels, int width, int height) {
    video::ColourTags tags;
    if (plan.movieInput) {
        tags = plan.movieInput->info().tags;
        if (tags.matrix == AVCOL_SPC_RGB) tags.matrix = AVCOL_SPC_UNSPECIFIED;  // RGB source, YUV output
        if (video::isRgbFormat(plan.movieInput->info().pixelFormat)) tags.range = AVCOL_RANGE_UNSPECIFIED;
    } else {
        tags.primaries = AVCOL_PRI_BT709;
    }
    return video::effectiveTags(tags, pixels, width, height);
}

}  // namespace

bool isMovieFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return movieRowFor(path) != nullptr && fs::exists(path, ec);
    return movieRowFor(path) != nullptr || video::looksLikeMovie(path);
}

bool isMovieInput(const FramePattern& input) {
    return !input.path.empty() && !input.isSequence && isMovieFile(input.path);
}

bool isMovieOutput(const fs::path& output) { return movieRowFor(output) != nullptr; }

void checkMovieOptions(const RenderOptions& o, bool movieOutput) {
    if (movieOutput) return;
    const char* given = !o.codec.empty() ? "--codec" : o.crf >= 0 ? "--crf" : o.fps ? "--fps" : nullptr;
    if (given)
        throw UsageError(fmt::format("{}: '{}' is not a movie; {} is for movie outputs (.mov .mp4 .mkv .mxf .avi)",
                                     given, o.output, given));
}

void openMovieInput(const RenderOptions& o, RenderPlan& plan) {
    plan.movieInput = std::make_shared<video::MovieSource>(plan.input.path, o.maxImagePixels);
    const video::MovieInfo& info = plan.movieInput->info();
    InputChannels channels;  // R, G, B, and A where the codec has it
    channels.alpha = info.alpha;
    plan.layer = {info.width, info.height, info.depth(), false, plainWindows(info.width, info.height), channels,
                  std::string()};
}

FrameList movieFrames(const RenderOptions& o, const RenderPlan& plan) {
    const video::MovieInfo& info = plan.movieInput->info();
    if (!o.frames) return FrameRange{1, info.frames, 1};
    for (const FrameRange& r : o.frames->ranges())
        for (const int frame : {r.first, r.frameAt(r.count() - 1)})
            if (frame < 1 || frame > info.frames)
                throw Failure(fmt::format("cannot read '{}': frame {} is beyond its end; its frames are numbered 1-{}",
                                          info.path, frame, info.frames));
    return *o.frames;
}

RationalScale moviePixelAspect(const RenderOptions& o, const RenderPlan& plan) {
    if (!plan.movieInput || o.pixelAspectGiven) return o.pixelAspect;
    const AVRational sar = plan.movieInput->info().sampleAspect;
    return {sar.num, static_cast<uint32_t>(sar.den)};
}

void openMovieOutput(const RenderOptions& o, RenderPlan& plan, int width, int height) {
    const fs::path target = plan.output.path;
    const MovieContainer* container = movieRowFor(target);
    const std::string codecName = o.codec.empty() ? container->defaultCodec : o.codec;
    const video::MovieCodec* codec = video::codecNamed(codecName);
    if (!codec)
        throw UsageError(fmt::format("--codec: '{}' is not a codec the renderer writes; use one of {}", codecName,
                                     video::codecNames()));
    if (o.crf >= 0 && !codec->rateFactor)
        throw UsageError(fmt::format("--crf: {} takes no rate factor; --crf is for h264 and h265", codec->name));
    const bool deep = plan.frame.render.depth != Depth::U8;
    const video::MovieInfo* in = plan.movieInput ? &plan.movieInput->info() : nullptr;
    // A movie's alpha is there by choice and is refused to a codec without
    // one; an image's (most PNGs carry one, opaque) is composited over black,
    // as JPEG output does.
    const bool inputAlpha = in ? in->alpha : plan.layer.channels.alpha;
    const bool refuseAlphaLoss = in && in->alpha;
    const int inputBits = in ? in->bits : layerBits(plan.layer.depth);
    const std::string what = fmt::format("-o: '{}'", target.string());
    if (refuseAlphaLoss && !codec->holdsAlpha())
        throw UsageError(
            fmt::format("{}: {} cannot hold the input's alpha; use --codec prores4444 (.mov) or ffv1 "
                        "(.mkv, .mov)",
                        what, codec->description));
    if (codec->bits == 8 && inputBits > 8 && deep)
        throw UsageError(
            fmt::format("{}: {} keeps 8 bits, the input has {}; use --codec h265, prores or ffv1, or "
                        "--depth 8 to write 8 bits",
                        what, codec->description, inputBits));
    const AVPixelFormat pixels = video::codecPixels(*codec, deep, inputAlpha);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pixels);
    const int cw = 1 << d->log2_chroma_w, ch = 1 << d->log2_chroma_h;
    if (width % cw != 0 || height % ch != 0)
        throw UsageError(
            fmt::format("{}: {} ({}) needs a width divisible by {} and a height by {}, and the frames "
                        "are {} x {}; use --codec ffv1 or prores4444, or --region to crop",
                        what, codec->name, video::pixelFormatName(pixels), cw, ch, width, height));

    if (width < codec->minWidth || height < codec->minHeight)
        throw UsageError(
            fmt::format("{}: {} takes frames of at least {} x {}, and the frames are {} x {}; use --codec "
                        "prores or ffv1",
                        what, codec->name, codec->minWidth, codec->minHeight, width, height));

    // What the container cannot hold, named before anything renders.
    const AVOutputFormat* muxer = av_guess_format(container->muxer, nullptr, nullptr);
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec->encoder);
    if (muxer && encoder && avformat_query_codec(muxer, encoder->id, FF_COMPLIANCE_NORMAL) == 0)
        throw UsageError(fmt::format("{}: {} cannot be stored in a {} file; choose another --codec or extension", what,
                                     codec->name, muxer->name));
    if (in && !o.noAudio)
        for (const video::AudioStreamInfo& a : in->audio)
            if (muxer && avformat_query_codec(muxer, a.codecId, FF_COMPLIANCE_NORMAL) == 0)
                throw UsageError(
                    fmt::format("{}: the audio of '{}' ({}) cannot be stored in a {} file; give "
                                "--no-audio to leave it out, or write .mov or .mkv",
                                what, in->path, a.codec, muxer->name));

    video::MovieWriteSpec spec;
    spec.target = target;
    spec.muxer = container->muxer;
    spec.codec = codec;
    spec.width = width;
    spec.height = height;
    spec.deep = deep;
    spec.alpha = inputAlpha && video::hasAlpha(pixels);
    spec.crf = o.crf;
    const RationalScale aspect = plan.frame.render.pixelAspect;
    spec.sampleAspect = {aspect.num, static_cast<int>(aspect.den)};
    spec.tags = outputTags(plan, pixels, width, height);
    if (in) {
        if (o.fps)
            throw UsageError(fmt::format("--fps: '{}' has its own rate of {}/{}; --fps is for stills and sequences",
                                         in->path, in->rate.num, in->rate.den));
        spec.rate = in->rate;
        const int first = plan.frames.frameAt(0);
        spec.timecode = video::timecodeAfter(in->timecode, in->rate, first - 1);  // wraps at midnight
        // Audio goes with one forward run of frames (a step, a list or a
        // backwards range has no one span of sound to go with it).
        const bool oneRun = plan.frames.ranges().size() == 1 && plan.frames.ranges().front().step == 1;
        if (!o.noAudio && !in->audio.empty() && oneRun) {
            video::MovieReader& reader = plan.movieInput->reader();
            const AVRational tb = reader.timeBase();
            const int last = plan.frames.frameAt(plan.frames.count() - 1);
            video::AudioCopy audio;
            audio.source = in->path;
            audio.start = av_rescale_q(reader.framePts(first), tb, AV_TIME_BASE_Q);
            audio.end = av_rescale_q(reader.framePts(last), tb, AV_TIME_BASE_Q) +
                        av_rescale_q(1, av_inv_q(in->rate), AV_TIME_BASE_Q);
            spec.audio = audio;
        }
    } else {
        spec.rate = o.fps ? AVRational{o.fps->num, static_cast<int>(o.fps->den)} : AVRational{24, 1};
    }
    plan.movieOutput = std::make_shared<video::MovieSink>(spec);
}

}  // namespace vantorelle
