// Movies in and out: clips made by the FFmpeg libraries directly (every
// frame shows its number), read frame-exact in any order, with their colour,
// depth and alpha; written by each codec and read back within its tolerance;
// the renderer run on them end to end; damaged and refused movies.
#include <gtest/gtest.h>

#include <OpenEXR/ImfTimeCode.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include "cli/command_line/parse.h"
#include "cli/start/run_main.h"
#include "renderer/base/errors.h"
#include "renderer/formats/movie_codecs.h"
#include "renderer/formats/movie_containers.h"
#include "renderer/images/reader.h"
#include "renderer/job/plan.h"
#include "renderer/movies/probe.h"
#include "renderer/movies/reader.h"
#include "renderer/movies/codecs.h"
#include "renderer/movies/timecode.h"
#include "renderer/movies/writer.h"
#include "tests/support/pipeline.h"
#include "tests/support/command_line.h"
#include "tests/support/renderer.h"
#include "tests/video/clip_maker.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;
using namespace vantorelle::movies;
using refhost::Depth;
using refhost::Image;
using testclips::ClipSpec;
using testclips::makeClip;

namespace {

// Brings green to a scale where 1.0 is full at every depth, so that frame numbers and level counts
// need one code path. 16-bit pixels are full at 32768, not 65535: a stored 16384 gives 0.5. Float
// values pass through unclamped.
double green(const Image& im, int x, int y) {
    switch (im.depth()) {
        case Depth::U8: return im.row<Pixel8>(y)[x].green / 255.0;
        case Depth::U16: return im.row<Pixel16>(y)[x].green / 32768.0;
        case Depth::F32: return im.row<PixelFloat>(y)[x].green;
    }
    return 0;
}

// Gives frameNumber a way to sample the picture instead of the pixels themselves, so a number can
// be read from an image of any of the three depths.
int numberOf(const Image& im) {
    return testclips::frameNumber(im.width(), im.height(), [&](int x, int y) { return green(im, x, y); });
}

// Makes the clip inside the scratch folder and returns its path. ADD_FAILURE records a failed
// makeClip without stopping the test, since the fatal ASSERT macros cannot be used in a function
// that returns a value; the caller still goes on to open the path.
std::filesystem::path clip(const clitest::ScratchDir& dir, const std::string& name, const ClipSpec& spec) {
    const auto path = dir / name;
    const std::string error = makeClip(path.string(), spec);
    if (!error.empty()) ADD_FAILURE() << name << ": " << error;
    return path;
}

// B-frames make the stored order differ from the shown order, and a gop of 6 spreads several key
// frames over a 20-frame clip. To reach a frame, a reader has to find a key frame, decode forward
// from it and put the results in showing order.
ClipSpec longGop() {
    ClipSpec s;
    s.encoder = "libx264";
    s.pixels = AV_PIX_FMT_YUV420P;
    s.gop = 6;
    s.bFrames = 3;
    return s;
}

// Failure's message, or "" when none was thrown.
template <class F> std::string failureOf(F f) {
    // Turns the two error types into text, so a test can compare messages with EXPECT macros. Any
    // other exception passes through and fails the test that called.
    try {
        f();
    } catch (const Failure& e) {
        return e.what();
    } catch (const UsageError& e) {
        return std::string("usage: ") + e.what();
    }
    return "";
}

// ---- reading ----

// Frames in a scrambled order, backwards and forwards across key frames, then
// in order: each must be the frame asked for, from an intra-only and a
// long-GOP stream with B-frames, and a lossless one.
TEST(movieReading, EveryFrameIsTheOneAskedFor) {
    clitest::ScratchDir dir;
    struct Case {
        const char* name;
        ClipSpec spec;
    };
    ClipSpec ffv1;
    ffv1.encoder = "ffv1";
    ffv1.pixels = AV_PIX_FMT_YUV420P;
    // The first case keeps ClipSpec's defaults, the intra-only stream. The long-GOP stream goes
    // into both MP4 and Matroska, which store frame times and indexes in different ways, so the
    // numbering must hold for both.
    std::vector<Case> cases = {{"intra.mov", {}},
                               {"longgop.mp4", longGop()},
                               {"longgop.mkv", longGop()},
                               {"lossless.mkv", ffv1}};
    for (Case& c : cases) {
        c.spec.frames = 20;
        const auto path = clip(dir, c.name, c.spec);
        MovieReader reader(path, kDefaultMaxImagePixels);
        // Fatal, because the reads below ask for frames up to 20.
        ASSERT_EQ(reader.info().frames, 20) << c.name;
        EXPECT_EQ(reader.info().rate.num, 24000) << c.name;
        EXPECT_EQ(reader.info().rate.den, 1001) << c.name;
        // One reader serves the whole list, so what it keeps from one read must not spoil the
        // next. 13 to 1 jumps back, 1 to 20 jumps to the last frame, and 7 to 8 is a plain step
        // forward.
        std::vector<int> order = {13, 1, 20, 7, 8, 2, 19, 6, 12, 3};
        for (int f = 1; f <= 20; ++f) order.push_back(f);
        for (int f : order) EXPECT_EQ(numberOf(reader.read(f, Depth::U8)), f) << c.name << " frame " << f;
    }
}

// 10-bit sources reach 16-bit and float renders with more than 256 levels.
TEST(movieReading, DeepSourcesKeepTheirBits) {
    clitest::ScratchDir dir;
    ClipSpec s;
    // The lower half of 128 x 72 holds 128 * 36 = 4608 pixels, room enough for more than 300
    // distinct greens in a single frame.
    s.width = 128, s.height = 72, s.frames = 1;
    MovieReader reader(clip(dir, "deep.mov", s), kDefaultMaxImagePixels);
    EXPECT_EQ(reader.info().bits, 10);
    // Ten bits do not fit U8, so the stream's own depth is U16. A caller may still ask read() for
    // another depth, as the loop does with F32.
    EXPECT_EQ(reader.info().depth(), Depth::U16);
    for (Depth d : {Depth::U16, Depth::F32}) {
        const Image im = reader.read(1, d);
        std::set<double> levels;
        for (int y = im.height() / 2; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) levels.insert(green(im, x, y));
        // Samples cut to 8 bits on the way could give at most 256 distinct values for a directly
        // scaled channel, however finely they were stored afterwards. Counting levels finds such a
        // loss where comparing the pixel type would not.
        EXPECT_GT(levels.size(), 300u) << "depth " << static_cast<int>(d);
    }
}

// One flat YUV colour read with each matrix and range: the RGB the
// standard's equations give, within a step. Untagged: BT.601 below HD size,
// BT.709 from it, limited range.
TEST(movieReading, YuvIsReadWithTheStreamsMatrixAndRange) {
    clitest::ScratchDir dir;
    struct Case {
        AVColorSpace matrix;
        AVColorRange range;
        int width, height;
        // The weights of red and blue in luma. Green's weight is what remains of 1: for 0.2126 and
        // 0.0722 it is 0.7152.
        double kr, kb;
        // Selects the scaling used for the expected values. It is kept apart from the range tag
        // because the untagged rows must be worked out as limited.
        bool full;
    };
    // The first three rows share a range and differ in matrix; the first and fourth share a matrix
    // and differ in range. A failing row therefore points to one or the other.
    const Case cases[] = {
        {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 64, 48, 0.2126, 0.0722, false},
        {AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, 64, 48, 0.299, 0.114, false},
        {AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, 64, 48, 0.2627, 0.0593, false},
        {AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 64, 48, 0.2126, 0.0722, true},
        {AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 64, 48, 0.299, 0.114, false},
        {AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 1280, 720, 0.2126, 0.0722, false},
    };
    // With each row's matrix and range this colour lands inside 0..1 in all three channels, so no
    // clipping can hide a wrong conversion. Both chroma values are away from the neutral 128, so
    // both take part.
    const int Y = 110, U = 90, V = 190;
    for (const Case& c : cases) {
        ClipSpec s;
        // A lossless codec with chroma at full resolution: what is read differs from these samples
        // by the conversion to RGB, not by coding loss or chroma scaling.
        s.encoder = "ffv1";
        s.pixels = AV_PIX_FMT_YUV444P;
        s.width = c.width, s.height = c.height, s.frames = 1;
        s.matrix = c.matrix, s.range = c.range;
        s.flatColour = true, s.flatY = Y, s.flatU = U, s.flatV = V;
        MovieReader reader(clip(dir, "flat.mkv", s), kDefaultMaxImagePixels);
        const Image im = reader.read(1, Depth::F32);
        // Limited range puts black at 16 and white at 235, with chroma spanning 224 steps around
        // 128. For the first row y = 94 / 219 = 0.429, pb = -38 / 224 = -0.170 and pr = 62 / 224 =
        // 0.277, which give red 0.865, green 0.331 and blue 0.114.
        const double y = c.full ? Y / 255.0 : (Y - 16) / 219.0;
        const double pb = c.full ? (U - 128) / 255.0 : (U - 128) / 224.0;
        const double pr = c.full ? (V - 128) / 255.0 : (V - 128) / 224.0;
        const double kg = 1 - c.kr - c.kb;
        const double r = y + 2 * (1 - c.kr) * pr, b = y + 2 * (1 - c.kb) * pb;
        // Solves y = kr * r + kg * g + kb * b for green, so red and blue must be known first.
        const double g = (y - c.kr * r - c.kb * b) / kg;
        // The frame is one flat colour, so a single pixel from the middle stands for it.
        const PixelFloat p = im.row<PixelFloat>(c.height / 2)[c.width / 2];
        const std::string what = fmt::format("matrix {} range {} {}x{}", static_cast<int>(c.matrix),
                                             static_cast<int>(c.range), c.width, c.height);
        EXPECT_NEAR(p.red, r, 1.5 / 255) << what;
        EXPECT_NEAR(p.green, g, 1.5 / 255) << what;
        EXPECT_NEAR(p.blue, b, 1.5 / 255) << what;
        // This pixel format has no alpha plane, so the reader has to supply opaque, and exactly
        // so.
        EXPECT_EQ(p.alpha, 1.0f) << what;
    }
}

// ProRes 4444's alpha is read as alpha; the clip's alpha ramp comes back.
TEST(movieReading, AlphaIsKept) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.pixels = AV_PIX_FMT_YUVA444P10LE;
    s.frames = 2;
    MovieReader reader(clip(dir, "alpha.mov", s), kDefaultMaxImagePixels);
    EXPECT_TRUE(reader.info().alpha);
    const Image im = reader.read(2, Depth::F32);
    // A pixel near the top left is opaque. The ramp is looked for along the bottom row instead.
    EXPECT_EQ(im.row<PixelFloat>(2)[2].alpha, 1.0f);
    std::set<float> alphas;
    for (int x = 0; x < im.width(); ++x) alphas.insert(im.row<PixelFloat>(im.height() - 1)[x].alpha);
    // More than 20 distinct values rule out a constant alpha or a plain on/off mask. The set is
    // ordered, so its first element is the smallest alpha, which must lie clearly below opaque.
    EXPECT_GT(alphas.size(), 20u);
    EXPECT_LT(*alphas.begin(), 0.9f);
}

// A variable rate: frames are numbered in the order they are shown, and the
// rate is said to vary.
TEST(movieReading, AVariableRateIsNumberedInShowingOrder) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.encoder = "ffv1";
    s.pixels = AV_PIX_FMT_YUV444P;
    s.frames = 5;
    // One time for each frame, with gaps of 1, 2, 1 and 5, so no single step fits them. The
    // numbers still run from 1 to 5: the picture shown at time 9 is frame 5, not frame 10.
    s.times = {0, 1, 3, 4, 9};
    MovieReader reader(clip(dir, "vfr.mkv", s), kDefaultMaxImagePixels);
    EXPECT_TRUE(reader.info().variableRate);
    ASSERT_EQ(reader.info().frames, 5);
    for (int f : {5, 3, 1, 2, 4}) EXPECT_EQ(numberOf(reader.read(f, Depth::U8)), f);
}

// No frame is read here, so opening the movie must be enough to fill in all of these facts.
TEST(movieReading, RateSampleAspectTimecodeAndAudioAreReported) {
    clitest::ScratchDir dir;
    ClipSpec s;
    // Differs from the 24000/1001 that a clip has by default, so a reader that reported a fixed
    // rate would fail.
    s.rateNum = 25, s.rateDen = 1;
    s.sampleAspectNum = 4, s.sampleAspectDen = 3;
    s.timecode = "10:00:00:00";
    s.audio = true;
    MovieReader reader(clip(dir, "tagged.mov", s), kDefaultMaxImagePixels);
    const MovieInfo& m = reader.info();
    EXPECT_EQ(m.rate.num, 25);
    EXPECT_EQ(m.rate.den, 1);
    EXPECT_EQ(m.sampleAspect.num, 4);
    EXPECT_EQ(m.sampleAspect.den, 3);
    EXPECT_EQ(m.timecode, "10:00:00:00");
    // Fatal, because audio[0] is indexed next.
    ASSERT_EQ(m.audio.size(), 1u);
    EXPECT_EQ(m.audio[0].sampleRate, 48000);
    EXPECT_EQ(m.audio[0].channels, 2);
    EXPECT_FALSE(m.variableRate);
}

// What `vantorelle info clip.mov` prints: every fact a user checks first.
TEST(movieReading, InfoNamesWhatARenderDependsOn) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.frames = 3;
    s.timecode = "01:00:00:00";
    s.audio = true;
    s.primaries = AVCOL_PRI_BT709;
    s.transfer = AVCOL_TRC_BT709;
    s.matrix = AVCOL_SPC_BT709;
    s.range = AVCOL_RANGE_MPEG;
    // The temporary reader lives until the end of this full expression, so what info() hands over
    // stays valid while describeMovie builds its text.
    const std::string text = describeMovie(MovieReader(clip(dir, "c.mov", s), kDefaultMaxImagePixels).info());
    for (const char* part :
         {"frames      3 (numbered 1-3)", "24000/1001 fps", "timecode    01:00:00:00", "64 x 48, pixel aspect 1/1",
          "prores, yuv422p10le (10 bits)", "primaries bt709, transfer bt709, matrix bt709, range limited",
          "pcm_s16le, 48000 Hz, 2 channels"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
}

// A colour tag holding a number that names nothing (a damaged or newer
// file) reads as untagged, and the frames still read.
TEST(movieReading, TagsThatNameNothingReadAsUntagged) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.encoder = "ffv1";  // a codec whose frames carry no tags of their own
    s.pixels = AV_PIX_FMT_YUV444P;
    s.frames = 2;
    s.primaries = AVCOL_PRI_BT709;
    s.transfer = AVCOL_TRC_BT709;
    s.matrix = AVCOL_SPC_BT709;
    std::string bytes = clitest::readFile(clip(dir, "tagged.mkv", s));
    // The Colour element's Primaries, TransferCharacteristics and
    // MatrixCoefficients: an ID of two bytes, a size of one, the value.
    for (const char* id : {"\x55\xbb\x81", "\x55\xba\x81", "\x55\xb1\x81"}) {
        // 0x81 is how Matroska writes a size of 1, so the three bytes matched are the ID and the
        // size, and the value follows at at + 3.
        const size_t at = bytes.find(id);
        ASSERT_NE(at, std::string::npos);
        // BT.709 has the code 1 as primaries, transfer and matrix alike. Finding it here confirms
        // that the match is the tag written above and not the same three bytes elsewhere.
        ASSERT_EQ(bytes[at + 3], 1);
        // The new value takes the same single byte, so no size or offset in the file has to
        // change.
        bytes[at + 3] = 111;
    }
    clitest::writeFile(dir / "odd.mkv", bytes);
    MovieReader reader(dir / "odd.mkv", kDefaultMaxImagePixels);
    const ColourTags t = reader.info().tags;
    EXPECT_EQ(t.primaries, AVCOL_PRI_UNSPECIFIED);
    EXPECT_EQ(t.transfer, AVCOL_TRC_UNSPECIFIED);
    EXPECT_EQ(t.matrix, AVCOL_SPC_UNSPECIFIED);
    EXPECT_EQ(numberOf(reader.read(2, Depth::U8)), 2);
}

// ---- writing ----

Image pattern(Depth d, int w, int h, bool alpha) {
    // w and h must both be above 1, since the ramps divide by the size minus one.
    Image im(d, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Smooth ramps, as pictures are: lossy codecs keep them well.
            const double r = x / (w - 1.0), g = y / (h - 1.0), b = (x + y) / (w + h - 2.0);
            // With alpha the ramp falls from 1 at the left edge to 0.2 at the right. It does not
            // reach 0, so every pixel keeps a visible share of its colour.
            const double a = alpha ? 1 - 0.8 * x / (w - 1.0) : 1.0;
            switch (d) {
                case Depth::U8:
                    // Pixels are filled alpha first, then red, green and blue. Adding 0.5 before
                    // the cast rounds to the nearest step: 0.5 * 255 + 0.5 is 128.
                    im.row<Pixel8>(y)[x] = {static_cast<uint8_t>(a * 255 + 0.5), static_cast<uint8_t>(r * 255 + 0.5),
                                            static_cast<uint8_t>(g * 255 + 0.5), static_cast<uint8_t>(b * 255 + 0.5)};
                    break;
                case Depth::U16: {
                    // 1.0 becomes 32768, the same full value that green() divides by.
                    auto c = [](double v) { return static_cast<uint16_t>(v * 32768 + 0.5); };
                    im.row<Pixel16>(y)[x] = {c(a), c(r), c(g), c(b)};
                    break;
                }
                case Depth::F32:
                    im.row<PixelFloat>(y)[x] = {static_cast<float>(a), static_cast<float>(r), static_cast<float>(g),
                                                static_cast<float>(b)};
                    break;
            }
        }
    return im;
}

// Fills in a spec, converts and encodes the frames in showing order, then finishes the file. The
// first frame decides the size and depth for the whole movie, so frames must not be empty and the
// others should match it. Errors come out as exceptions, which callers may turn into text with
// failureOf.
void writeMovie(const std::filesystem::path& path, const char* muxer, const char* codec,
                const std::vector<Image>& frames, bool alpha, ColourTags tags = {}) {
    MovieWriteSpec spec;
    spec.target = path;
    spec.muxer = muxer;
    // Must be a name that codecNamed knows, since the result is dereferenced below.
    spec.codec = codecNamed(codec);
    spec.width = frames[0].width();
    spec.height = frames[0].height();
    spec.rate = {24000, 1001};
    // U16 and F32 both count as deep.
    spec.deep = frames[0].depth() != Depth::U8;
    spec.alpha = alpha;
    // Comes after the codec, depth, alpha and size, because it depends on all of them: codecPixels
    // picks the pixel format from the first three, and effectiveTags settles the tags for that
    // format and size.
    spec.tags = effectiveTags(tags, codecPixels(*spec.codec, spec.deep, alpha), spec.width, spec.height);
    spec.timecode = "01:02:03:04";
    MovieWriter w(spec);
    for (const Image& f : frames) w.encode(w.convert(f));
    // Has to follow the last encode. A writer that goes away without it puts no movie in place, as
    // AnUnfinishedMovieLeavesTheEarlierFile checks.
    w.finish(nullptr);
}

// The largest and the mean difference of two images, channel by channel, on a 0..1 scale.
std::pair<double, double> difference(const Image& a, const Image& b, bool withAlpha) {
    // Converting both to float lets images of different depths be compared. The loops run over a's
    // size, so b must be at least as large.
    const Image fa = refhost::convertDepth(a, Depth::F32), fb = refhost::convertDepth(b, Depth::F32);
    double worst = 0, sum = 0;
    int n = 0;
    for (int y = 0; y < fa.height(); ++y)
        for (int x = 0; x < fa.width(); ++x) {
            const PixelFloat p = fa.row<PixelFloat>(y)[x], q = fb.row<PixelFloat>(y)[x];
            // Without alpha a 0 takes the fourth place and is still counted, so the mean is over
            // four values a pixel: colour differences of 0.04, 0.04 and 0.04 give 0.03. The limits
            // that tests compare with are on that scale.
            for (double d : {p.red - q.red, p.green - q.green, p.blue - q.blue, withAlpha ? p.alpha - q.alpha : 0.0f}) {
                worst = std::max(worst, std::abs(d));
                sum += std::abs(d);
                ++n;
            }
        }
    return {worst, sum / n};
}

// Each codec's round trip within what it is known to keep: FFV1 exactly (8
// and 16 bits, with alpha), the others within their loss. The rate and the
// timecode come back.
TEST(movieWriting, RoundTripsWithinEachCodecsTolerance) {
    clitest::ScratchDir dir;
    struct Case {
        const char* file;
        const char* muxer;
        const char* codec;
        Depth depth;
        bool alpha;
        double worst, mean;  // 0, 0: exact
        const char* container;  // as `vantorelle info` names it
    };
    const Case cases[] = {
        {"a.mkv", "matroska", "ffv1", Depth::U16, true, 0, 0, "Matroska"},
        {"b.mkv", "matroska", "ffv1", Depth::U8, false, 0, 0, "Matroska"},
        {"c.mov", "mov", "prores", Depth::U16, false, 0.02, 0.005, "QuickTime"},
        {"d.mov", "mov", "prores4444", Depth::U16, true, 0.02, 0.005, "QuickTime"},
        {"e.mp4", "mp4", "h264", Depth::U8, false, 0.05, 0.01, "MPEG-4 (MP4)"},
        {"f.mxf", "mxf", "dnxhr", Depth::U16, false, 0.05, 0.01, "MXF (Material eXchange Format)"},
        {"g.mkv", "matroska", "h265", Depth::U16, false, 0.05, 0.01, "Matroska"},
    };
    for (const Case& c : cases) {
        const bool large = std::string(c.codec) == "dnxhr";  // its smallest frame
        const int w = large ? 256 : 128, h = large ? 120 : 72;
        std::vector<Image> frames = {pattern(c.depth, w, h, c.alpha), pattern(c.depth, w, h, c.alpha)};
        const std::string failure = failureOf([&] { writeMovie(dir / c.file, c.muxer, c.codec, frames, c.alpha); });
        ASSERT_EQ(failure, "") << c.codec;
        MovieReader back(dir / c.file, kDefaultMaxImagePixels);
        EXPECT_EQ(back.info().frames, 2) << c.codec;
        EXPECT_EQ(back.info().container, c.container) << c.codec;
        EXPECT_EQ(back.info().rate.num, 24000) << c.codec;
        EXPECT_EQ(back.info().alpha, c.alpha) << c.codec;
        if (std::string(c.muxer) == "mov") {
            EXPECT_EQ(back.info().timecode, "01:02:03:04") << c.codec;
        }
        const Image read = back.read(2, c.depth);
        if (c.worst == 0) {
            EXPECT_TRUE(read.samePixels(frames[1])) << c.codec << " is lossless";
        } else {
            const auto [worst, mean] = difference(read, frames[1], c.alpha);
            EXPECT_LT(worst, c.worst) << c.codec;
            EXPECT_LT(mean, c.mean) << c.codec;
        }
    }
}

// The codecs' data (renderer/formats/movie_codecs.cpp) and their encoder
// rows (renderer/movies/codecs.cpp) are joined by name: a codec without an
// encoder row, or whose alpha disagrees with the pixel formats it is fed,
// would be offered by --codec and then fail or lose alpha. Each container's
// default codec is one of them and its muxer is known.
TEST(movieWriting, CodecRowsAndContainersAgree) {
    ASSERT_EQ(movieCodecs().size(), movieCodecInfos().size());
    for (const MovieCodecInfo& info : movieCodecInfos()) {
        const MovieCodec* codec = codecNamed(info.name);
        ASSERT_NE(codec, nullptr) << info.name << " has no encoder row";
        bool fedAlpha = false;
        for (const bool deep : {false, true}) fedAlpha = fedAlpha || codec->pixels[deep ? 1 : 0][1] != AV_PIX_FMT_NONE;
        EXPECT_EQ(fedAlpha, info.alpha) << info.name;
        EXPECT_EQ(codec->description, info.description) << info.name;
    }
    for (const MovieContainer& c : movieContainers()) {
        EXPECT_NE(codecNamed(c.defaultCodec), nullptr) << c.muxer;
        EXPECT_NE(av_guess_format(c.muxer, nullptr, nullptr), nullptr) << c.muxer;
    }
}

TEST(movieWriting, ColourTagsAreWritten) {
    clitest::ScratchDir dir;
    // An untagged movie of 64 x 48 is read as BT.601, so BT.2020 can come back only if the tags
    // really reached the file.
    ColourTags tags{AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG};
    writeMovie(dir / "t.mov", "mov", "prores", {pattern(Depth::U16, 64, 48, false)}, false, tags);
    MovieReader back(dir / "t.mov", kDefaultMaxImagePixels);
    EXPECT_EQ(back.info().tags.primaries, AVCOL_PRI_BT2020);
    EXPECT_EQ(back.info().tags.transfer, AVCOL_TRC_SMPTE2084);
    EXPECT_EQ(back.info().tags.matrix, AVCOL_SPC_BT2020_NCL);
    EXPECT_EQ(back.info().tags.range, AVCOL_RANGE_MPEG);
}

// A writer that does not finish leaves the earlier file and no temporary.
TEST(movieWriting, AnUnfinishedMovieLeavesTheEarlierFile) {
    clitest::ScratchDir dir;
    clitest::writeFile(dir / "out.mov", "earlier");
    {
        MovieWriteSpec spec;
        spec.target = dir / "out.mov";
        spec.codec = codecNamed("prores");
        spec.width = 64, spec.height = 48;
        MovieWriter w(spec);
        // One frame is encoded, and the end of this block destroys w without a call to finish. The
        // checks below therefore see the folder as the destructor leaves it.
        w.encode(w.convert(pattern(Depth::U8, 64, 48, false)));
    }
    EXPECT_EQ(clitest::readFile(dir / "out.mov"), "earlier");
    // The full list of names is compared, so a temporary file left behind would show up as a
    // second entry.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.mov"});
}

}  // namespace

// ---- the renderer on movies ----

namespace {

using clitest::quietContext;

// Builds the options a command line would give. Both amounts are 0 unless the caller says
// otherwise, which leaves the picture as it is, so that frame numbers can still be read from the
// output.
RenderOptions renderOf(const std::filesystem::path& in, const std::filesystem::path& out,
                       std::vector<std::pair<std::string, std::string>> values = {{"amount1", "0"}, {"amount2", "0"}}) {
    RenderOptions o;
    o.input = in.string();
    o.output = out.string();
    o.progress = ProgressMode::None;
    o.modulePath = VANT_MODULE_PATH;
    // std::nullopt stands where a keyframe has its frame number, so the value holds for every
    // frame. The last field is the option as a user would type it.
    for (auto& [name, value] : values) o.settings.push_back({name, std::nullopt, value, "--" + name});
    return o;
}

// The audio packets of a file whose time lies in [from, to) seconds, as bytes.
std::vector<std::string> audioPackets(const std::filesystem::path& path, double from, double to) {
    AVFormatContext* ctx = nullptr;
    // A file that cannot be opened gives the same empty list as one without audio, so a caller
    // comparing two lists must also check that one of them holds something.
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return {};
    avformat_find_stream_info(ctx, nullptr);
    std::vector<std::string> packets;
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(ctx, p) >= 0) {
        const AVStream* s = ctx->streams[p->stream_index];
        // pts counts in units of the stream's own time base. With a base of 1/48000, a pts of 5760
        // is 0.12 seconds.
        const double t = static_cast<double>(p->pts) * av_q2d(s->time_base);
        // Both limits move down by a microsecond, so that rounding cannot push a packet that
        // starts on a boundary into the wrong span. A packet at 0.12 belongs to a span from 0.12
        // and not to one that ends there.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && t >= from - 1e-6 && t < to - 1e-6)
            packets.emplace_back(reinterpret_cast<const char*>(p->data), static_cast<size_t>(p->size));
        // Each packet read holds a reference to its data, which must be released before the next
        // read, whether it was wanted or not. The bytes kept were copied into the string first.
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&ctx);
    return packets;
}

}  // namespace

// The fault this replaces: a movie rendered to a sequence gave its first
// frame every time. Each output frame is now its own.
TEST(movieRender, MovieToSequenceGivesEveryFrame) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.frames = 5;
    const auto in = clip(dir, "clip.mov", s);
    // The run of # becomes a frame number padded to four digits: frame 3 is written to
    // out.0003.png.
    RenderOptions o = renderOf(in, dir / "out.####.png");
    o.frames = FrameRange{1, 5, 1};
    ASSERT_EQ(runRender(o, quietContext()), kExitOk);
    for (int f = 1; f <= 5; ++f)
        EXPECT_EQ(numberOf(readImage(dir / fmt::format("out.{:04d}.png", f), kDefaultMaxImagePixels)), f);
}

// A range of a movie with audio into another movie: its frames, its rate, its
// timecode moved to the first frame, and the audio packets of that span as
// they were.
TEST(movieRender, MovieToMovieKeepsRateTimecodeAndAudio) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.frames = 12;
    s.rateNum = 25, s.rateDen = 1;
    s.timecode = "01:00:00:00";
    s.audio = true;
    const auto in = clip(dir, "clip.mov", s);
    RenderOptions o = renderOf(in, dir / "out.mov");
    // Both ends are included, so 4 to 9 makes six frames. The movie's first frame then shows the
    // number 4, hence the f + 3 below.
    o.frames = FrameRange{4, 9, 1};
    ASSERT_EQ(runRender(o, quietContext()), kExitOk);
    MovieReader out(dir / "out.mov", kDefaultMaxImagePixels);
    ASSERT_EQ(out.info().frames, 6);
    for (int f = 1; f <= 6; ++f) EXPECT_EQ(numberOf(out.read(f, Depth::U8)), f + 3);
    EXPECT_EQ(out.info().rate.num, 25);
    // Frame 4 comes three frames after the clip's start, so its timecode is three frames after
    // 01:00:00:00.
    EXPECT_EQ(out.info().timecode, "01:00:00:03");
    // Input frame 4 starts at 3/25 = 0.12 s and frame 9 ends at 9/25 = 0.36 s. In the output the
    // same 0.24 s starts at 0, so the two spans differ while the packets must be equal.
    const auto expected = audioPackets(in, 3 / 25.0, 9 / 25.0);
    const auto got = audioPackets(dir / "out.mov", 0, 6 / 25.0);
    // Without this, two empty lists would compare equal and the check below would prove nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);

    // The same options render again over the out.mov just checked, so the empty audio list must
    // come from the replaced file.
    o.noAudio = true;
    ASSERT_EQ(runRender(o, quietContext()), kExitOk);
    EXPECT_TRUE(MovieReader(dir / "out.mov", kDefaultMaxImagePixels).info().audio.empty());
}

// A review copy of a 10-bit clip: H.264 keeps 8 bits, so the frames are
// converted down (dithered) with a note, not refused.
TEST(movieRender, ADeepClipBecomesAnEightBitReviewCopyWithANote) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.frames = 3;
    const auto in = clip(dir, "clip.mov", s);
    RenderOptions o = renderOf(in, dir / "review.mp4");
    std::FILE* err = std::tmpfile();
    RunContext c = quietContext();
    c.err = err;
    ASSERT_EQ(runRender(o, c), kExitOk);
    std::rewind(err);
    std::string said;
    for (int ch; (ch = std::fgetc(err)) != EOF;) said += static_cast<char>(ch);
    std::fclose(err);
    EXPECT_NE(said.find("vantorelle: warning: -o: '"), std::string::npos) << said;
    EXPECT_NE(said.find("keeps 8 bits, the input has 10: converted down to 8 bits, dithered"), std::string::npos)
        << said;
    MovieReader out(dir / "review.mp4", kDefaultMaxImagePixels);
    EXPECT_EQ(out.info().frames, 3);
    EXPECT_EQ(out.info().bits, 8);
    for (int f = 1; f <= 3; ++f) EXPECT_EQ(numberOf(out.read(f, Depth::U8)), f);
}

// A timecode moves on as a clock does: past midnight it starts again at
// 00:00:00:00 (24:00:00:00 is no timecode), drop-frame numbering kept.
TEST(movieTimecode, MovesOnAndWrapsAtMidnight) {
    struct Case {
        const char* first;
        AVRational rate;
        int64_t frames;
        const char* after;
    };
    const AVRational r24{24, 1}, r25{25, 1}, ntsc{30000, 1001}, ntsc60{60000, 1001};
    const int64_t dayAt24 = 24 * 3600 * 24;
    const Case cases[] = {
        {"01:00:00:00", r25, 3, "01:00:00:03"},
        {"23:59:59:23", r24, 1, "00:00:00:00"},
        {"23:59:59:23", r24, 25, "00:00:01:00"},
        {"12:00:00:00", r24, dayAt24 * 3 + 1, "12:00:00:01"},  // three days on
        {"23:59:59;29", ntsc, 1, "00:00:00;00"},
        {"00:00:59;29", ntsc, 1, "00:01:00;02"},  // frames 0 and 1 are left out at each minute
        {"00:09:59;29", ntsc, 1, "00:10:00;00"},  // but every tenth
        {"23:59:59;59", ntsc60, 1, "00:00:00;00"},
        {"23:59:00;02", ntsc, 60 * 30 - 2 + 5, "00:00:00;05"},  // a minute of 1798 frames
        {"", r24, 5, ""},
        {"not a timecode", r24, 5, "not a timecode"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timecodeAfter(c.first, c.rate, c.frames), c.after) << c.first << " + " << c.frames;
}

// The same through a render: a clip that starts a frame before midnight.
TEST(movieTimecode, AMovieFromTheLastFrameBeforeMidnightStartsAtMidnight) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.frames = 3;
    s.rateNum = 24, s.rateDen = 1;
    s.timecode = "23:59:59:23";
    const auto in = clip(dir, "clip.mov", s);
    RenderOptions o = renderOf(in, dir / "out.mov");
    o.frames = FrameRange{2, 3, 1};
    ASSERT_EQ(runRender(o, quietContext()), kExitOk);
    EXPECT_EQ(MovieReader(dir / "out.mov", kDefaultMaxImagePixels).info().timecode, "00:00:00:00");
}

// Sequence -> movie at --fps, lossless: the movie's frames are the files'.
// A still -> movie: keyframes animate it.
TEST(movieRender, SequencesAndStillsBecomeMovies) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.frames = 3;
    const auto in = clip(dir, "clip.mov", s);
    RenderOptions toPng = renderOf(in, dir / "f.####.png");
    // The clip has 10 bits. With the PNGs at 8, the movie made from them can be read at U8 and
    // compared pixel for pixel.
    toPng.depth = Depth::U8;
    ASSERT_EQ(runRender(toPng, quietContext()), kExitOk);

    RenderOptions toMovie = renderOf(dir / "f.####.png", dir / "seq.mkv");
    // Image files carry no frame rate of their own, so it is given here. The 25 expected below
    // differs from the 24 that the still gets without an fps.
    toMovie.fps = RationalScale{25, 1};
    ASSERT_EQ(runRender(toMovie, quietContext()), kExitOk);
    MovieReader seq(dir / "seq.mkv", kDefaultMaxImagePixels);
    ASSERT_EQ(seq.info().frames, 3);
    EXPECT_EQ(seq.info().rate.num, 25);
    for (int f = 1; f <= 3; ++f)
        EXPECT_TRUE(
            seq.read(f, Depth::U8).samePixels(readImage(dir / fmt::format("f.{:04d}.png", f), kDefaultMaxImagePixels)))
            << f;

    // Passes amount2 alone, because amount1 gets its two keyframes below and should not have a
    // constant value as well.
    RenderOptions still = renderOf(dir / "f.0001.png", dir / "still.mov", {{"amount2", "0"}});
    // A still has a single frame, so the range is what gives the movie its length of four.
    still.frames = FrameRange{1, 4, 1};
    still.settings.push_back({"amount1", 1, "0", "--key"});
    // Frames 1 and 4 are the ends of the range, so amount1 goes from 0 at the first frame to 80 at
    // the last.
    still.settings.push_back({"amount1", 4, "80", "--key"});
    ASSERT_EQ(runRender(still, quietContext()), kExitOk);
    MovieReader st(dir / "still.mov", kDefaultMaxImagePixels);
    ASSERT_EQ(st.info().frames, 4);
    EXPECT_EQ(st.info().rate.num, 24);
    EXPECT_EQ(numberOf(st.read(1, Depth::U8)), 1);  // amount 0 at frame 1: the still as it is
    // second is the mean difference. The round-trip test holds ProRes to a mean below 0.005, so
    // more than 0.01 between the two frames comes from the animated amount and not from coding
    // loss.
    EXPECT_GT(difference(st.read(1, Depth::U8), st.read(4, Depth::U8), false).second, 0.01);

    // A review copy of the 8-bit sequence (its PNGs carry alpha, opaque): H.264 takes it.
    RenderOptions review = renderOf(dir / "f.####.png", dir / "review.mp4");
    ASSERT_EQ(runRender(review, quietContext()), kExitOk);
    MovieReader mp4(dir / "review.mp4", kDefaultMaxImagePixels);
    ASSERT_EQ(mp4.info().frames, 3);
    // H.264 is lossy, so the check is that the right frame can still be recognised, not that its
    // pixels are equal.
    for (int f = 1; f <= 3; ++f) EXPECT_EQ(numberOf(mp4.read(f, Depth::U8)), f);
}

// Refused and damaged movies: a message naming the file (and the frame
// where there is one), the exit code's kind, and nothing left in the folder.
TEST(movieRender, BadMoviesAreRefusedByName) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.frames = 6;
    const auto good = clip(dir, "good.mov", s);
    ClipSpec alpha = s;
    alpha.pixels = AV_PIX_FMT_YUVA444P10LE;
    const auto withAlpha = clip(dir, "alpha.mov", alpha);
    ClipSpec odd = s;
    odd.width = 63, odd.height = 47;
    odd.encoder = "ffv1";
    odd.pixels = AV_PIX_FMT_YUV444P;
    const auto oddSize = clip(dir, "odd.mkv", odd);
    ClipSpec sound = s;
    sound.audio = true;
    const auto withAudio = clip(dir, "sound.mov", sound);

    const std::string bytes = clitest::readFile(good);
    clitest::writeFile(dir / "truncated.mov", bytes.substr(0, bytes.size() * 2 / 3));  // the index is lost
    std::string damaged = bytes;  // the index kept, frames 3 to 5 overwritten
    std::fill(damaged.begin() + static_cast<long>(bytes.size() * 4 / 10),
              damaged.begin() + static_cast<long>(bytes.size() * 7 / 10), '\xff');
    clitest::writeFile(dir / "damaged.mov", damaged);
    // The codec's four-character code changed to one no decoder knows.
    std::string unknown = bytes;
    for (size_t at = unknown.find("apch"); at != std::string::npos; at = unknown.find("apch", at))
        unknown.replace(at, 4, "zzzz");
    clitest::writeFile(dir / "unknown.mov", unknown);
    clitest::writeFile(dir / "text.mov", "not a movie at all");

    struct Case {
        std::filesystem::path in;
        const char* out;
        std::optional<FrameRange> frames;
        const char* codec;
        bool usage;
        std::string message;
        bool alpha = false;                      // --alpha
        std::optional<FilePixel> dataType = {};  // --data-type
        std::string uvOffset = {};               // --uv-offset, with no -o when out is empty
    };
    const std::vector<Case> cases = {
        {dir / "truncated.mov", "o.####.png", std::nullopt, "", false,
         "truncated.mov': not a movie that can be "
         "read: damaged, truncated"},
        {dir / "damaged.mov", "o.mov", std::nullopt, "", false, "damaged.mov': frame"},
        {dir / "unknown.mov", "o.mov", std::nullopt, "", false,
         "unknown.mov': its video codec 'zzzz' cannot be "
         "decoded"},
        {dir / "text.mov", "o.mov", std::nullopt, "", false, "text.mov': not a movie"},
        {good, "o.####.png", FrameRange{5, 7, 1}, "", false,
         "good.mov': frame 7 is beyond its end; its frames are "
         "numbered 1-6"},
        {withAlpha, "o.mp4", std::nullopt, "", true, "cannot hold the input's alpha; use --codec prores4444"},
        {oddSize, "o.mp4", std::nullopt, "", true,
         "needs a width divisible by 2 and a height by 2, and the frames "
         "are 63 x 47"},
        {good, "o.mov", std::nullopt, "vp9", true, "--codec: 'vp9' is not a codec the renderer writes"},
        {good, "o.mxf", std::nullopt, "", true, "dnxhr takes frames of at least 256 x 120"},
        {good, "o.mp4", std::nullopt, "prores", true, "prores cannot be stored in a mp4 file"},
        {withAudio, "o.mp4", std::nullopt, "h265", true, "(pcm_s16le) cannot be stored in a mp4 file; give --no-audio"},
        {good, "o.####.png", std::nullopt, "ffv1", true, "is not a movie; --codec is for movie outputs"},
        // ProRes 422 holds no alpha, as a movie input's alpha is refused to it.
        {good, "o.mov", std::nullopt, "", true,
         "--alpha: ProRes 422 HQ, 10-bit 4:2:2 holds no alpha; use --codec prores4444", true},
        {good, "o.mov", std::nullopt, "", true,
         "--data-type: '" + (dir / "o.mov").string() + "' is a movie; --data-type is for image files", false,
         FilePixel::U16},
        // A map of a movie's frames is numbered, and named as maps can be.
        {good, "", std::nullopt, "", true, "write for example name.####.exr", false, std::nullopt, "map.exr"},
    };
    const auto before = dir.names();
    for (const Case& c : cases) {
        RenderOptions o = renderOf(c.in, dir / c.out);
        if (!*c.out) o.output.clear();
        o.frames = c.frames;
        o.codec = c.codec;
        o.alpha = c.alpha;
        o.encoding.dataType = c.dataType;
        if (!c.uvOffset.empty()) o.uvOffset = (dir / c.uvOffset).string();
        std::string message;
        bool usage = false;
        try {
            runRender(o, quietContext());
        } catch (const UsageError& e) {
            message = e.what(), usage = true;
        } catch (const Failure& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << c.in << " -> " << c.out << ": " << message;
        EXPECT_EQ(usage, c.usage) << message;
        EXPECT_EQ(dir.names(), before) << message;
    }
}

// A movie with no video stream (audio alone) is named as such.
TEST(movieRender, AMovieWithoutVideoIsRefused) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.audio = true;
    const auto in = clip(dir, "both.mkv", s);
    // The same audio, alone, through the writer's copy into a container of its own.
    AVFormatContext *src = nullptr, *dst = nullptr;
    ASSERT_GE(avformat_open_input(&src, in.c_str(), nullptr, nullptr), 0);
    avformat_find_stream_info(src, nullptr);
    const std::string out = (dir / "audio.mkv").string();
    avformat_alloc_output_context2(&dst, nullptr, "matroska", out.c_str());
    // Holds the index of the audio stream in src, by which the packets are picked below. It says
    // nothing about the index in dst.
    int audio = -1;
    for (unsigned i = 0; i < src->nb_streams; ++i)
        if (src->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            AVStream* o = avformat_new_stream(dst, nullptr);
            // Copying the parameters lets the coded packets be stored as they are, without
            // decoding and encoding them again.
            avcodec_parameters_copy(o->codecpar, src->streams[i]->codecpar);
            o->time_base = src->streams[i]->time_base;
            audio = static_cast<int>(i);
        }
    avio_open(&dst->pb, out.c_str(), AVIO_FLAG_WRITE);
    // Writing the header may change the time base asked for above, so the packets are rescaled to
    // the stream's value as it stands after this call.
    ASSERT_GE(avformat_write_header(dst, nullptr), 0);
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(src, p) >= 0) {
        if (p->stream_index == audio) {
            // The new file has one stream, so the packet must name stream 0 whatever its index was
            // in src. The rescaling below uses audio for the source side, as the old index is gone
            // from the packet.
            p->stream_index = 0;
            av_packet_rescale_ts(p, src->streams[audio]->time_base, dst->streams[0]->time_base);
            // Takes over the packet's data and leaves p blank, so the unref that follows has
            // nothing left to release here and matters for the packets that were skipped.
            av_interleaved_write_frame(dst, p);
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    // Flushes what the muxer still holds, so it has to come before the file is closed and the
    // context freed.
    av_write_trailer(dst);
    avio_closep(&dst->pb);
    avformat_free_context(dst);
    avformat_close_input(&src);

    // Opening is enough: the constructor itself must throw, before any frame is asked for.
    const std::string message = failureOf([&] { MovieReader r(dir / "audio.mkv", kDefaultMaxImagePixels); });
    EXPECT_NE(message.find("audio.mkv': it has no video stream"), std::string::npos) << message;
}

// A movie's sample aspect is the layer's pixel aspect, unless --pixel-aspect says otherwise.
TEST(movieRender, SampleAspectIsThePixelAspect) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.frames = 1;
    s.sampleAspectNum = 4, s.sampleAspectDen = 3;
    const auto in = clip(dir, "anamorphic.mov", s);
    RenderOptions o = renderOf(in, dir / "out.png");
    const auto programDir = std::filesystem::path(VANT_MODULE_PATH).parent_path();
    // The plan already holds the aspect the render would use, so these two checks need no rendered
    // output.
    const RenderPlan fromStream = makeRenderPlan(o, programDir, nullptr);
    EXPECT_EQ(fromStream.frame.render.pixelAspect.num, 4);
    EXPECT_EQ(fromStream.frame.render.pixelAspect.den, 3u);
    o.pixelAspect = {2, 1};
    // Marks the value as the user's own choice. Without it, the plan could not tell an aspect that
    // was asked for from a default one, and the stream's 4/3 would have to yield to either.
    o.pixelAspectGiven = true;
    const RenderPlan given = makeRenderPlan(o, programDir, nullptr);
    EXPECT_EQ(given.frame.render.pixelAspect.num, 2);
    EXPECT_EQ(given.frame.render.pixelAspect.den, 1u);

    // The output movie is tagged with the pixel aspect rendered with.
    o = renderOf(in, dir / "out.mov");
    // The options were built afresh, which drops the 2/1 given above, so the aspect comes from the
    // stream again.
    ASSERT_EQ(runRender(o, quietContext()), kExitOk);
    // sampleAspect is copied out here, because the temporary reader is gone after this statement.
    const AVRational sar = MovieReader(dir / "out.mov", kDefaultMaxImagePixels).info().sampleAspect;
    EXPECT_EQ(sar.num, 4);
    EXPECT_EQ(sar.den, 3);
}

// The movie options as the command line gives them.
// EXR frames of a movie carry its rate and each frame its own timecode, as
// a sequence's frames carry theirs; a movie without one gives none.
TEST(movieRender, ImageFramesCarryRateAndTimecode) {
    clitest::ScratchDir dir;
    struct Case {
        int rateNum, rateDen;
        const char* timecode;  // of frame 1
        int frame;
        const char* expected;  // of `frame`; nullptr: none
    };
    const Case cases[] = {
        {25, 1, "01:00:00:00", 3, "01:00:00:02"},
        {30000, 1001, "00:00:59;28", 4, "00:01:00;03"},  // drop frame: ;00 and ;01 are skipped
        {24, 1, "23:59:59:23", 2, "00:00:00:00"},
        {24, 1, "", 2, nullptr},
    };
    for (const Case& c : cases) {
        ClipSpec s;
        s.frames = c.frame;
        s.rateNum = c.rateNum, s.rateDen = c.rateDen;
        s.timecode = c.timecode;
        const auto in = clip(dir, "clip.mov", s);
        RenderOptions o = renderOf(in, dir / "out.####.exr");
        o.frames = FrameRange{c.frame, c.frame, 1};
        ASSERT_EQ(runRender(o, quietContext()), kExitOk) << c.timecode;
        const OIIO::ImageSpec spec = clitest::headerOf(dir / fmt::format("out.{:04d}.exr", c.frame));
        const OIIO::ParamValue* rate = spec.find_attribute("FramesPerSecond", OIIO::TypeRational);
        ASSERT_NE(rate, nullptr) << c.timecode;
        EXPECT_EQ(rate->get<int>(0), c.rateNum);
        EXPECT_EQ(rate->get<int>(1), c.rateDen);
        const OIIO::ParamValue* tc = spec.find_attribute("smpte:TimeCode", OIIO::TypeTimeCode);
        if (!c.expected) {
            EXPECT_EQ(tc, nullptr);
            continue;
        }
        ASSERT_NE(tc, nullptr) << c.timecode;
        const Imf::TimeCode got(tc->get<unsigned>(0), tc->get<unsigned>(1));
        EXPECT_EQ(fmt::format("{:02}:{:02}:{:02}{}{:02}", got.hours(), got.minutes(), got.seconds(),
                              got.dropFrame() ? ';' : ':', got.frame()),
                  c.expected)
            << c.timecode;
    }
}

// The warp maps of a movie's frames are numbered as its frames are.
TEST(movieRender, MapsOfAMovieAreNumbered) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.frames = 3;
    RenderOptions o = renderOf(clip(dir, "clip.mov", s), "");
    o.output.clear();
    o.uvOffset = (dir / "map.####.exr").string();
    ASSERT_EQ(runRender(o, quietContext()), kExitOk);
    for (int f = 1; f <= 3; ++f) EXPECT_TRUE(std::filesystem::exists(dir / fmt::format("map.{:04d}.exr", f))) << f;
}

// How a player shows a movie travels with it: a phone's display matrix (the
// clip turned upright) and an interlaced clip's field order are on a movie
// output as on its input (the effect works on whole frames: only the tag is
// kept). Image files get the frames as stored, and a warning says so.
TEST(movieRender, DisplayMatrixAndFieldOrderAreKept) {
    clitest::ScratchDir dir;
    const auto programDir = std::filesystem::path(VANT_MODULE_PATH).parent_path();
    struct Case {
        double rotation;
        AVFieldOrder order;
    };
    for (const Case c : {Case{-90, AV_FIELD_UNKNOWN}, Case{180, AV_FIELD_TT}, Case{0, AV_FIELD_BB}}) {
        const std::string label = fmt::format("rotation {} field order {}", c.rotation, static_cast<int>(c.order));
        ClipSpec s;
        s.frames = 3;
        s.rotation = c.rotation;
        s.fieldOrder = c.order;
        const auto in = clip(dir, "clip.mov", s);
        const MovieInfo info = MovieReader(in, kDefaultMaxImagePixels).info();
        ASSERT_EQ(info.displayMatrix.has_value(), c.rotation != 0) << label;
        ASSERT_EQ(info.fieldOrder, c.order) << label;
        ASSERT_EQ(runRender(renderOf(in, dir / "out.mov"), quietContext()), kExitOk) << label;
        const MovieReader out(dir / "out.mov", kDefaultMaxImagePixels);
        EXPECT_EQ(out.info().displayMatrix, info.displayMatrix) << label;
        EXPECT_EQ(out.info().fieldOrder, c.order) << label;

        const RenderPlan images = makeRenderPlan(renderOf(in, dir / "f.####.png"), programDir, nullptr);
        const bool said =
            std::any_of(images.frame.warnings.begin(), images.frame.warnings.end(), [](const std::string& w) {
                return w.find("image files get its frames as stored, 64 x 48, not turned") != std::string::npos;
            });
        EXPECT_EQ(said, c.rotation != 0) << label;
    }
}

// What a movie output keeps otherwise than its input has it is said before
// the first frame: the audio of frames that are not one forward run, and the
// times of a variable-rate stream's frames.
TEST(movieRender, WhatAMovieOutputDoesNotKeepIsSaid) {
    clitest::ScratchDir dir;
    const auto programDir = std::filesystem::path(VANT_MODULE_PATH).parent_path();
    ClipSpec sound;
    sound.frames = 12;
    sound.audio = true;
    const auto withAudio = clip(dir, "sound.mov", sound);
    ClipSpec vfr;
    vfr.encoder = "ffv1";
    vfr.pixels = AV_PIX_FMT_YUV444P;
    vfr.frames = 6;
    vfr.times = {0, 1, 2, 5, 8, 9};
    const auto variable = clip(dir, "vfr.mkv", vfr);
    struct Case {
        std::filesystem::path in;
        const char* frames;
        const char* said;  // nullptr: no warning
    };
    const Case cases[] = {
        {withAudio, "1-12", nullptr},
        {withAudio, "1-4,9-12", "the audio of '"},
        {withAudio, "12-1", "not one forward run"},
        {variable, "1-6", "has a variable frame rate; the movie is written at a constant"},
    };
    for (const Case& c : cases) {
        RenderOptions o = renderOf(c.in, dir / "out.mov");
        o.frames = parseFrameList(c.frames, "--frames");
        const RenderPlan plan = makeRenderPlan(o, programDir, nullptr);
        std::string warnings;
        for (const std::string& w : plan.frame.warnings) warnings += w + "\n";
        if (c.said) {
            EXPECT_NE(warnings.find(c.said), std::string::npos) << c.frames << ": " << warnings;
        } else {
            EXPECT_EQ(warnings, "") << c.frames;
        }
    }
}

TEST(movieOptions, ParseIntoTheirFields) {
    const ParsedCommand c = clitest::parseWords({"render", "in.png", "-o", "out.mp4", "--codec", "h265", "--crf", "23",
                                                 "--fps", "30000/1001", "--no-audio", "--pixel-aspect", "2"});
    EXPECT_EQ(c.render.codec, "h265");
    EXPECT_EQ(c.render.crf, 23);
    ASSERT_TRUE(c.render.fps);
    EXPECT_EQ(c.render.fps->num, 30000);
    EXPECT_EQ(c.render.fps->den, 1001u);
    EXPECT_TRUE(c.render.noAudio);
    EXPECT_TRUE(c.render.pixelAspectGiven);

    EXPECT_TRUE(mentions(refusalOf<UsageError>([&] {
                             clitest::parseWords({"render", "in.png", "-o", "out.mp4", "--crf", "52"});
                         }),
                         "--crf: 52 is outside the valid range 0 to 51"));
    EXPECT_TRUE(mentions(refusalOf<UsageError>([&] {
                             clitest::parseWords({"render", "in.png", "-o", "out.mp4", "--fps", "0/1"});
                         }),
                         "--fps: '0/1' is not a ratio"));
    EXPECT_FALSE(clitest::parseWords({"render", "in.png", "-o", "out.mp4"}).render.pixelAspectGiven);
}

// RGB frames (FFV1's bgr0) are full range whatever the YUV source was:
// the stream is tagged so, and read back so.
TEST(movieWriting, RgbFramesAreTaggedFullRange) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.encoder = "libx264";
    s.pixels = AV_PIX_FMT_YUV420P;
    s.range = AVCOL_RANGE_MPEG;
    s.matrix = AVCOL_SPC_BT709;
    const auto source = clip(dir, "yuv.mp4", s);
    ASSERT_EQ(MovieReader(source, kDefaultMaxImagePixels).info().tags.range, AVCOL_RANGE_MPEG);
    RenderOptions o = renderOf(source, dir / "rgb.mkv");
    o.codec = "ffv1";
    ASSERT_EQ(runRender(o, quietContext()), 0);
    MovieReader back(dir / "rgb.mkv", kDefaultMaxImagePixels);
    const MovieInfo& info = back.info();
    EXPECT_TRUE(isRgbFormat(info.pixelFormat));
    EXPECT_EQ(info.tags.range, AVCOL_RANGE_JPEG);                                           // as stored
    EXPECT_EQ(effectiveTags(info.tags, info.pixelFormat, 64, 48).range, AVCOL_RANGE_JPEG);  // as read
}

// Frames written from a movie carry its timing and pixel aspect, as far as
// each format holds them: the timecode moved on frame by frame, the rate,
// the anamorphic sample aspect (or the one --pixel-aspect gives).
TEST(movieFrames, StillsFromAMovieKeepItsTimecodeRateAndPixelAspect) {
    clitest::ScratchDir dir;
    ClipSpec s;
    s.encoder = "ffv1";
    s.pixels = AV_PIX_FMT_YUV420P;
    s.frames = 3;
    s.rateNum = 25, s.rateDen = 1;
    s.sampleAspectNum = 64, s.sampleAspectDen = 45;
    s.timecode = "10:00:00:20";
    const auto source = clip(dir, "anamorphic.mkv", s);
    struct Case {
        const char* pattern;
        bool timecode, rate;  // as the format holds them
    };
    for (const Case& c :
         {Case{"f.####.exr", true, true}, Case{"f.####.dpx", true, true}, Case{"f.####.png", false, false}}) {
        SCOPED_TRACE(c.pattern);
        ASSERT_EQ(runRender(renderOf(source, dir / c.pattern), quietContext()), 0);
        std::string third = (dir / c.pattern).string();
        third.replace(third.find("####"), 4, "0003");
        auto in = OIIO::ImageInput::open(third);
        ASSERT_TRUE(in) << third;
        const OIIO::ImageSpec& spec = in->spec();
        EXPECT_NEAR(spec.get_float_attribute("PixelAspectRatio"), 64.0f / 45.0f, 0.005f);
        if (c.timecode) {
            const OIIO::ParamValue* tc = spec.find_attribute("smpte:TimeCode", OIIO::TypeTimeCode);
            ASSERT_TRUE(tc);
            const unsigned* v = static_cast<const unsigned*>(tc->data());
            EXPECT_EQ(v[0], 0x10000022u);  // 10:00:00:22, in BCD
        }
        if (c.rate && std::string(c.pattern).ends_with(".dpx")) {
            EXPECT_EQ(spec.get_float_attribute("dpx:FrameRate"), 25.0f);
        } else if (c.rate) {
            const OIIO::ParamValue* r = spec.find_attribute("FramesPerSecond", OIIO::TypeRational);
            ASSERT_TRUE(r);
            EXPECT_EQ(static_cast<const int*>(r->data())[0], 25);
            EXPECT_EQ(static_cast<const int*>(r->data())[1], 1);
        }
    }
    // --pixel-aspect given wins over the stream's.
    RenderOptions o = renderOf(source, dir / "g.####.exr");
    o.pixelAspect = {2, 1};
    o.pixelAspectGiven = true;
    ASSERT_EQ(runRender(o, quietContext()), 0);
    EXPECT_EQ(clitest::headerOf(dir / "g.0001.exr").get_float_attribute("PixelAspectRatio"), 2.0f);
}
