/*
 * Tells movies from image files by path and turns the render options into what reading or writing
 * a movie needs. For input, openMovieInput opens the source and describes its layer, and the frame
 * list, pixel aspect and per-frame metadata are then drawn from its MovieInfo. For output,
 * movieWriteSpec picks the container and codec, gathers what is known into one OutputFacts, runs
 * the refusals and then the warnings over it, and fills the spec from those same facts.
 * Conflicting options throw UsageError, and frames beyond a movie's end throw Failure. Movie
 * frames are numbered from 1, so offsets into a movie subtract 1.
 */
#include "renderer/job/movie_job.h"

#include <OpenEXR/ImfTimeCode.h>
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <cctype>
#include <system_error>

#include "renderer/base/text.h"
#include "renderer/formats/movie_containers.h"
#include "renderer/movies/timecode.h"

namespace vantorelle {
namespace fs = std::filesystem;
using refhost::Depth;

namespace {

const MovieContainer* movieRowFor(const fs::path& path) { return movieContainerFor(path); }

// Float counts as 32 bits, which movieNotes prints as "float" instead of a number.
int layerBits(Depth d) { return d == Depth::U8 ? 8 : d == Depth::U16 ? 16 : 32; }

// Colour tags of the output: the input movie's, with what an untagged
// stream is read as filled in; images are taken as BT.709.
movies::ColourTags outputTags(const movies::MovieInfo* in, AVPixelFormat pixels, int width, int height) {
    movies::ColourTags tags;
    if (in) {
        tags = in->tags;
        if (tags.matrix == AVCOL_SPC_RGB) tags.matrix = AVCOL_SPC_UNSPECIFIED;  // RGB source, YUV output
        // An RGB source's range does not describe the YUV samples written, so it is cleared and
        // left for effectiveTags to settle.
        if (movies::isRgbFormat(in->pixelFormat)) tags.range = AVCOL_RANGE_UNSPECIFIED;
    } else {
        tags.primaries = AVCOL_PRI_BT709;
    }
    return movies::effectiveTags(tags, pixels, width, height);
}

// What the refusals of a movie output are judged on.
struct OutputFacts {
    // The references and pointers here borrow from movieWriteSpec's arguments and the codec, so
    // the facts must not outlive that call.
    const RenderOptions& o;
    const MovieOutputFrom& from;
    const movies::MovieCodec& codec;
    // Null for images; rules that read it test it first.
    const movies::MovieInfo* in;              // a movie input's
    std::string what;                        // "-o: 'name'"
    bool deep, inputAlpha, refuseAlphaLoss;  // inputAlpha: the input's, or --alpha
    int inputBits;
    AVPixelFormat pixels;
    // Pixels that share one chroma sample, across and down: 2 and 2 for 4:2:0, 2 and 1 for 4:2:2,
    // 1 and 1 for 4:4:4.
    int chromaW, chromaH;
    const AVOutputFormat* muxer;
    // Null when the FFmpeg in use has no encoder of that name; the container rule is then skipped.
    const AVCodec* encoder;
    const movies::AudioStreamInfo* unstorableAudio;  // the first the container cannot hold, unless --no-audio
};

// A rule of the movie output: when it applies, and what it says (a refusal or a warning).
struct Rule {
    // Must be true before message is called: several messages dereference in, muxer or
    // unstorableAudio on the strength of this test alone.
    bool (*applies)(const OutputFacts&);
    std::string (*message)(const OutputFacts&);
};

// Audio goes with one forward run of frames (a step, a list or a backwards
// range has no one span of sound to go with it).
bool oneForwardRun(const FrameList& frames) { return frames.ranges().size() == 1 && frames.ranges().front().step == 1; }

// In the order they are judged; the first that applies refuses the output.
const Rule kRefusals[] = {
    {[](const OutputFacts& f) { return f.o.crf >= 0 && !f.codec.rateFactor; },
     [](const OutputFacts& f) {
         // A negative crf means the option was not given, so 0 counts as a real request.
         return fmt::format("--crf: {} takes no rate factor; --crf is for h264 and h265", f.codec.name);
     }},
    {[](const OutputFacts& f) { return f.o.alpha && !f.codec.holdsAlpha(); },
     [](const OutputFacts& f) {
         return fmt::format("--alpha: {} holds no alpha; use --codec prores4444 (.mov) or ffv1 (.mkv, .mov)",
                            f.codec.description);
     }},
    {[](const OutputFacts& f) { return f.refuseAlphaLoss && !f.codec.holdsAlpha(); },
     [](const OutputFacts& f) {
         // Reached for a movie input with alpha of its own. An image's alpha does not set
         // refuseAlphaLoss, and --alpha has already been judged by the rule before.
         return fmt::format("{}: {} cannot hold the input's alpha; use --codec prores4444 (.mov) or ffv1 (.mkv, .mov)",
                            f.what, f.codec.description);
     }},
    {[](const OutputFacts& f) { return f.from.width % f.chromaW != 0 || f.from.height % f.chromaH != 0; },
     [](const OutputFacts& f) {
         // With 4:2:0 pixels a 1921 x 1080 frame is refused, since 1921 % 2 is 1. With 4:4:4 both
         // divisors are 1 and no size fails here.
         return fmt::format(
             "{}: {} ({}) needs a width divisible by {} and a height by {}, and the frames are {} x {}; use --codec "
             "ffv1 or prores4444, or --region to crop",
             f.what, f.codec.name, movies::pixelFormatName(f.pixels), f.chromaW, f.chromaH, f.from.width, f.from.height);
     }},
    {[](const OutputFacts& f) { return f.from.width < f.codec.minWidth || f.from.height < f.codec.minHeight; },
     [](const OutputFacts& f) {
         return fmt::format(
             "{}: {} takes frames of at least {} x {}, and the frames are {} x {}; use --codec prores or ffv1", f.what,
             f.codec.name, f.codec.minWidth, f.codec.minHeight, f.from.width, f.from.height);
     }},
    // What the container cannot hold, named before anything renders.
    {[](const OutputFacts& f) {
         // The query answers 0 for a definite no and a negative number when the muxer cannot tell.
         // Comparing with 0 lets the unknown case through instead of refusing a file that might
         // work.
         return f.muxer && f.encoder && avformat_query_codec(f.muxer, f.encoder->id, FF_COMPLIANCE_NORMAL) == 0;
     },
     [](const OutputFacts& f) {
         return fmt::format("{}: {} cannot be stored in a {} file; choose another --codec or extension", f.what,
                            f.codec.name, f.muxer->name);
     }},
    {[](const OutputFacts& f) { return f.unstorableAudio != nullptr; },
     [](const OutputFacts& f) {
         // The input and muxer need no test here: factsOf looks for unstorable audio only when it
         // has both.
         return fmt::format(
             "{}: the audio of '{}' ({}) cannot be stored in a {} file; give --no-audio to leave it out, or write .mov "
             "or .mkv",
             f.what, f.in->path, f.unstorableAudio->codec, f.muxer->name);
     }},
    {[](const OutputFacts& f) { return f.in && f.o.fps.has_value(); },
     [](const OutputFacts& f) {
         return fmt::format("--fps: '{}' has its own rate of {}/{}; --fps is for stills and sequences", f.in->path,
                            f.in->rate.num, f.in->rate.den);
     }},
};

// What the output keeps otherwise than the input has it; said before the first frame.
const Rule kWarnings[] = {
    {[](const OutputFacts& f) {
         // Uses the same test as audioSpan, which then returns no audio; change both together or
         // the warning will disagree with the file. The frame list must be set whenever the input
         // is a movie.
         return f.in && !f.in->audio.empty() && !f.o.noAudio && !oneForwardRun(*f.from.frames);
     },
     [](const OutputFacts& f) {
         return fmt::format(
             "{}: the audio of '{}' is left out: the frames rendered are not one forward run, so no one span of it "
             "goes with them; render one range A-B to keep it, or give --no-audio",
             f.what, f.in->path);
     }},
    {[](const OutputFacts& f) { return f.in && f.in->variableRate; },
     [](const OutputFacts& f) {
         // The rate named here is the one movieWriteSpec puts in the spec. The remark about audio
         // is added only when the input has some and --no-audio was not given.
         return fmt::format(
             "{}: '{}' has a variable frame rate; the movie is written at a constant {}/{} frames per second, its "
             "frames in order but not at their times{}",
             f.what, f.in->path, f.in->rate.num, f.in->rate.den,
             f.in->audio.empty() || f.o.noAudio ? "" : " (its audio keeps its own times and may not match them)");
     }},
};

// A colour space that holds scene light: named linear (or ACES), or a float
// file that names none (EXR, HDR: linear by convention).
bool sceneReferred(const std::string& space, bool floatFile) {
    std::string s;
    // Lower case makes the match ignore case. The cast to unsigned char is needed because tolower
    // is undefined for negative values, which a plain char may hold for non-ASCII bytes.
    for (char c : space) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s.empty()) return floatFile;
    // "linear" may stand anywhere in the name, while the other two must begin it: rfind from
    // position 0 is a prefix test. So "Linear Rec.709" and "ACEScg" match, and "sRGB" does not.
    return s.find("linear") != std::string::npos || s.rfind("lin_", 0) == 0 || s.rfind("aces", 0) == 0;
}

// What the output does that a user may not expect, said once before rendering.
void movieNotes(const OutputFacts& f, std::vector<std::string>& notes) {
    // Refusing would stop every review copy of a deep plate; the frames are
    // converted down with the scaler's ordered dither (no banding in
    // gradients), which the rest of the pipeline keeps at 16 bits up to it.
    if (f.codec.bits == 8 && f.inputBits > 8 && f.deep)
        notes.push_back(
            fmt::format("{}: {} keeps 8 bits, the input has {}: converted down to 8 bits, dithered "
                        "(--codec h265, prores or ffv1 keep 10 or more)",
                        f.what, f.codec.description,
                        f.inputBits >= 32 ? std::string("float") : fmt::format("{}", f.inputBits)));
    // Limited to images with no output colour space given, since naming one asks for the
    // conversion this note suggests.
    if (!f.in && f.o.outColorspace.empty()) {
        // The user's --in-colorspace overrides the file's own tag. If both are empty, the layer's
        // depth decides.
        const std::string space = f.o.inColorspace.empty() ? f.from.layer->colourSpace : f.o.inColorspace;
        if (sceneReferred(space, f.from.layer->depth == Depth::F32))
            notes.push_back(fmt::format(
                "{}: the input is linear (scene-referred{}) and a movie is shown as display-referred video: its values "
                "are written as they are and look dark; give --out-colorspace (for example sRGB) to convert them",
                f.what, space.empty() ? ", as float files are when they name no colour space" : ": " + space));
    }
}

const movies::MovieCodec& codecFor(const RenderOptions& o, const MovieContainer& container) {
    const std::string name = o.codec.empty() ? container.defaultCodec : o.codec;
    const movies::MovieCodec* codec = movies::codecNamed(name);
    if (!codec)
        throw UsageError(
            fmt::format("--codec: '{}' is not a codec the renderer writes; use one of {}", name, movies::codecNames()));
    // The address of this codec ends up in MovieWriteSpec, so it has to refer to an entry that
    // outlives the call, not to a local copy.
    return *codec;
}

OutputFacts factsOf(const RenderOptions& o, const MovieOutputFrom& from, const movies::MovieCodec& codec,
                    const MovieContainer& container) {
    // A null input marks stills; what a movie's info would tell is then taken from the layer,
    // which must be set.
    const movies::MovieInfo* in = from.input ? &from.input->info() : nullptr;
    // A movie's alpha is there by choice and is refused to a codec without
    // one; an image's (most PNGs carry one, opaque) is composited over black,
    // as JPEG output does.
    const bool deep = from.renderDepth != Depth::U8;
    const bool inputAlpha = (in ? in->alpha : from.layer->channels.alpha) || o.alpha;
    // Depth and alpha choose the pixel format, and the format in turn decides the chroma divisors,
    // the colour tags and whether the spec carries alpha, so it has to come after them.
    const AVPixelFormat pixels = movies::codecPixels(codec, deep, inputAlpha);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pixels);
    const AVOutputFormat* muxer = av_guess_format(container.muxer, nullptr, nullptr);
    const movies::AudioStreamInfo* unstorable = nullptr;
    // Keeps the first stream the container definitely cannot hold, for the message to name. With
    // --no-audio no stream is copied, so none can stand in the way.
    if (in && !o.noAudio && muxer)
        for (const movies::AudioStreamInfo& a : in->audio)
            if (!unstorable && avformat_query_codec(muxer, a.codecId, FF_COMPLIANCE_NORMAL) == 0) unstorable = &a;
    // The values follow the order of OutputFacts' members. Several neighbours share a type, so a
    // swapped pair of bools or ints would still compile.
    return OutputFacts{o,
                       from,
                       codec,
                       in,
                       fmt::format("-o: '{}'", from.target.string()),
                       deep,
                       inputAlpha,
                       in && in->alpha,
                       in ? in->bits : layerBits(from.layer->depth),
                       pixels,
                       1 << d->log2_chroma_w,
                       1 << d->log2_chroma_h,
                       muxer,
                       avcodec_find_encoder_by_name(codec.encoder),
                       unstorable};
}

// The span of audio of one forward run of frames.
std::optional<movies::AudioCopy> audioSpan(const RenderOptions& o, movies::MovieSource& input, const FrameList& frames) {
    const movies::MovieInfo& in = input.info();
    if (o.noAudio || in.audio.empty() || !oneForwardRun(frames)) return std::nullopt;
    movies::MovieReader& reader = input.reader();
    const AVRational tb = reader.timeBase();
    // One forward run was established above, so these two frames bound the whole span and nothing
    // between them is skipped.
    const int first = frames.frameAt(0), last = frames.frameAt(frames.count() - 1);
    movies::AudioCopy audio;
    audio.source = in.path;
    // Converts from the stream's time base to microseconds, FFmpeg's common unit. Using the
    // frame's own timestamp keeps a stream that does not start at 0 aligned.
    audio.start = av_rescale_q(reader.framePts(first), tb, AV_TIME_BASE_Q);
    // The last frame's timestamp is where it starts, so one frame's duration is added to cover it.
    // At 25 frames per second, frames 1-50 starting at 0 give 1960000 + 40000 = 2000000; without
    // the addition the sound would stop 40 ms early.
    audio.end =
        av_rescale_q(reader.framePts(last), tb, AV_TIME_BASE_Q) + av_rescale_q(1, av_inv_q(in.rate), AV_TIME_BASE_Q);
    return audio;
}

// "HH:MM:SS:FF" (';' before the frames: drop frame) as an SMPTE timecode's two words.
std::optional<std::array<unsigned, 2>> smpteTimeCode(const std::string& text) {
    int h = 0, m = 0, sec = 0, f = 0;
    char separator = 0;
    int end = 0;
    // %n is not counted in the result, so a full match gives 5. It records how far the scan went:
    // "01:02:03:04" ends at 11, its whole length, while "01:02:03:045" also ends at 11 but has 12
    // characters and is rejected.
    if (std::sscanf(text.c_str(), "%2d:%2d:%2d%c%2d%n", &h, &m, &sec, &separator, &f, &end) != 5 ||
        end != static_cast<int>(text.size()) || (separator != ':' && separator != ';'))
        return std::nullopt;
    try {
        // The constructor throws when a field is out of range, which is turned into an empty
        // result below.
        const Imf::TimeCode tc(h, m, sec, f, separator == ';');
        return std::array<unsigned, 2>{tc.timeAndFlags(), tc.userData()};
    } catch (const std::exception&) {
        return std::nullopt;  // beyond what the code holds (a frame past 59)
    }
}

}  // namespace

bool isMovieFile(const fs::path& path) {
    std::error_code ec;
    // Something that exists but is not a regular file, such as a pipe, is judged by its name alone
    // and not handed to looksLikeMovie. The error_code overloads make a missing or unreachable
    // path answer false instead of throwing.
    if (!fs::is_regular_file(path, ec)) return movieRowFor(path) != nullptr && fs::exists(path, ec);
    // The name is tried first; looksLikeMovie is asked only when the name matches no container.
    return movieRowFor(path) != nullptr || movies::looksLikeMovie(path);
}

bool isMovieInput(const FramePattern& input) {
    return !input.path.empty() && !input.isSequence && isMovieFile(input.path);
}

// Goes by the name alone, as an output need not exist yet.
bool isMovieOutput(const fs::path& output) { return movieRowFor(output) != nullptr; }

void checkMovieOptions(const RenderOptions& o, bool movieOutput) {
    if (movieOutput) {
        const FileEncoding& e = o.encoding;
        // Names the first conflicting option in this order, even if several were given.
        const char* given = e.dataType               ? "--data-type"
                            : !e.compression.empty() ? "--compression"
                            : e.tile                 ? "--tile"
                                                     : nullptr;
        if (given)
            throw UsageError(
                fmt::format("{}: '{}' is a movie; {} is for image files (a movie's depth follows "
                            "--depth and its --codec)",
                            given, o.output, given));
        return;
    }
    const char* given = !o.codec.empty() ? "--codec" : o.crf >= 0 ? "--crf" : o.fps ? "--fps" : nullptr;
    if (given)
        throw UsageError(fmt::format("{}: '{}' is not a movie; {} is for movie outputs (.mov .mp4 .mkv .mxf .avi)",
                                     given, o.output, given));
}

MovieInputPlan openMovieInput(const RenderOptions& o, const FramePattern& input) {
    MovieInputPlan plan;
    plan.movie = std::make_shared<movies::MovieSource>(input.path, o.maxImagePixels);
    // Refers into the MovieSource, which the shared pointer in the plan keeps alive.
    const movies::MovieInfo& info = plan.movie->info();
    plan.layer = layerOf(info.width, info.height, info.depth());
    plan.layer.channels.alpha = info.alpha;  // R, G, B, and A where the codec has it
    return plan;
}

FrameList movieFrames(const RenderOptions& o, const movies::MovieInfo& info) {
    if (!o.frames) return FrameRange{1, info.frames, 1};
    // Checking both ends of a range covers the frames between them. The end tested is the last
    // frame reached, not the number written: 1-10 in steps of 4 visits 1, 5 and 9, so a movie of 9
    // frames accepts it.
    for (const FrameRange& r : o.frames->ranges())
        for (const int frame : {r.first, r.frameAt(r.count() - 1)})
            if (frame < 1 || frame > info.frames)
                throw Failure(fmt::format("cannot read '{}': frame {} is beyond its end; its frames are numbered 1-{}",
                                          info.path, frame, info.frames));
    return *o.frames;
}

RationalScale moviePixelAspect(const RenderOptions& o, const movies::MovieInfo& movie) {
    if (o.pixelAspectGiven) return o.pixelAspect;
    // The cast is needed because braces reject an implicit conversion from FFmpeg's signed
    // denominator.
    return {movie.sampleAspect.num, static_cast<uint32_t>(movie.sampleAspect.den)};
}

OIIO::ParamValueList movieFrameAttributes(const movies::MovieInfo& movie, int frame) {
    OIIO::ParamValueList list;
    if (movie.rate.num > 0 && movie.rate.den > 0) {
        const int rate[2] = {movie.rate.num, movie.rate.den};
        list.emplace_back("FramesPerSecond", OIIO::TypeRational, 1, rate);
    }
    // Frame 1 carries the movie's own timecode, hence the shift by frame - 1: at 24 frames per
    // second, 10:00:00:00 becomes 10:00:01:00 at frame 25. A timecode that cannot be stored leaves
    // the attribute out.
    if (!movie.timecode.empty())
        if (const auto tc = smpteTimeCode(movies::timecodeAfter(movie.timecode, movie.rate, frame - 1)))
            list.emplace_back("smpte:TimeCode", OIIO::TypeTimeCode, 1, tc->data());
    return list;
}

std::vector<std::string> movieToImageWarnings(const movies::MovieInfo& movie) {
    std::vector<std::string> warnings;
    // Tests the starting timecode alone, so the user hears of it once and not for each frame.
    if (!movie.timecode.empty() && !smpteTimeCode(movie.timecode))
        warnings.push_back(
            fmt::format("'{}' has the timecode {}, which smpte:TimeCode cannot hold; image files get none", movie.path,
                        movie.timecode));
    if (movie.rotation == 0) return warnings;
    // An odd quarter turn leaves a remainder and swaps width and height: at 90 or -90 degrees,
    // 1920 x 1080 is shown 1080 x 1920. A half turn leaves 0 and keeps them.
    const bool sideways = std::fmod(std::abs(movie.rotation), 180) != 0;
    warnings.push_back(
        fmt::format("'{}' has a display matrix (a rotation of {:g} degrees): players show it {} x {}; "
                    "image files get its frames as stored, {} x {}, not turned",
                    movie.path, movie.rotation, sideways ? movie.height : movie.width,
                    sideways ? movie.width : movie.height, movie.width, movie.height));
    return warnings;
}

movies::MovieWriteSpec movieWriteSpec(const RenderOptions& o, const MovieOutputFrom& from,
                                     std::vector<std::string>& warnings) {
    // Dereferenced without a test: callers must pass a target for which isMovieOutput is true.
    const MovieContainer& container = *movieRowFor(from.target);
    const movies::MovieCodec& codec = codecFor(o, container);
    const OutputFacts facts = factsOf(o, from, codec, container);
    // Refusals run first, so a refused output adds nothing to the caller's warnings.
    for (const Rule& r : kRefusals)
        if (r.applies(facts)) throw UsageError(r.message(facts));
    for (const Rule& w : kWarnings)
        if (w.applies(facts)) warnings.push_back(w.message(facts));

    if (from.notes) movieNotes(facts, *from.notes);

    movies::MovieWriteSpec spec;
    spec.target = from.target;
    spec.muxer = container.muxer;
    spec.codec = &codec;
    spec.width = from.width;
    spec.height = from.height;
    spec.deep = facts.deep;
    // An image's alpha may reach a codec that has none, since the refusals let that pass; the
    // pixel format then turns alpha off here.
    spec.alpha = facts.inputAlpha && movies::hasAlpha(facts.pixels);
    spec.crf = o.crf;
    spec.sampleAspect = {from.pixelAspect.num, static_cast<int>(from.pixelAspect.den)};
    spec.tags = outputTags(facts.in, facts.pixels, from.width, from.height);
    if (facts.in) {
        spec.rate = facts.in->rate;
        // The input's timecode moved on to the first frame rendered; it wraps at midnight.
        spec.timecode = movies::timecodeAfter(facts.in->timecode, facts.in->rate, from.frames->frameAt(0) - 1);
        spec.audio = audioSpan(o, *from.input, *from.frames);
        // Frames are written as stored, not turned, so the matrix goes along for players to apply.
        spec.displayMatrix = facts.in->displayMatrix;
        spec.fieldOrder = facts.in->fieldOrder;
    } else {
        // Stills have no rate of their own: 24 frames per second unless --fps gives another.
        spec.rate = o.fps ? AVRational{o.fps->num, static_cast<int>(o.fps->den)} : AVRational{24, 1};
    }
    return spec;
}

}  // namespace vantorelle
