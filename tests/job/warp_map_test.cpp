// The warp as maps: applied by other tools (OpenImageIO's st_warp to the ST
// map, OpenCV's remap to the offset pass) they reproduce the draft render;
// at zero amounts they are the identity exactly; keyframes animate them.
#include <gtest/gtest.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "cli/command_line/parse.h"
#include "cli/start/run_main.h"
#include "renderer/base/errors.h"
#include "renderer/base/limits.h"
#include "renderer/images/reader.h"
#include "tests/support/pipeline.h"
#include "tests/support/command_line.h"
#include "tests/support/renderer.h"
#include "tests/support/refusal.h"

#ifdef VANT_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;
using refhost::Image;

namespace {

// Turns each name and value pair into a setting labelled with its command-line spelling, such as
// --amount1. It names no output, so each test adds a picture path, a map path or both before
// rendering.
RenderOptions look(const std::filesystem::path& in, std::vector<std::pair<std::string, std::string>> values) {
    RenderOptions o;
    o.input = in.string();
    o.progress = ProgressMode::None;
    for (auto& [name, value] : values) o.settings.push_back({name, std::nullopt, value, "--" + name});
    return o;
}

// A picture with edges and soft gradients: the test card at 1/4, in float.
std::filesystem::path smallCard(const clitest::ScratchDir& dir) {
    // The empty input path selects the built-in card, and both amounts at zero leave it
    // undistorted.
    RenderOptions o = look("", {{"amount1", "0"}, {"amount2", "0"}});
    o.output = (dir / "card.exr").string();
    o.depth = refhost::Depth::F32;
    // 1920 by 1080 divided by 4 gives 480 by 270, the size the tests below write out as literals;
    // change them together.
    o.downsample = 4;
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not compile in a
    // function that returns one.
    EXPECT_EQ(runRender(o, clitest::quietContext()), kExitOk);
    return dir / "card.exr";
}

// Two knots of opposite sign, near the quarter and three-quarter points of the 480 by 270 card:
// 120 = 480 / 4 and 360 = 3 * 480 / 4. Both tests that compare a library's warp with the draft
// render use this field.
const std::vector<std::pair<std::string, std::string>> kField = {{"amount1", "40"},
                                                                 {"knot1", "120,68"},
                                                                 {"amount2", "-30"},
                                                                 {"knot2", "360,202"}};

// The file's pixels as stored (an EXR's colour premultiplied), RGBA, read
// on this thread: the image library's pool is not instrumented for the
// thread sanitizer, which would report its handover of work.
OIIO::ImageBuf stored(const std::filesystem::path& p) {
    auto in = OIIO::ImageInput::open(p.string());
    EXPECT_TRUE(in) << OIIO::geterror();
    // The empty buffer returned here has zero width and height, so a later compare() with a real
    // image also fails on size.
    if (!in) return {};
    const OIIO::ImageSpec& file = in->spec();
    OIIO::ImageBuf b(OIIO::ImageSpec(file.width, file.height, 4, OIIO::TypeDesc::FLOAT));
    // The cast comes first so that the whole product is computed in size_t, not int. The small
    // card needs 480 * 270 * 4 = 518400 floats.
    std::vector<float> values(static_cast<size_t>(file.width) * file.height * 4);
    EXPECT_EQ(file.nchannels, 4);
    // Subimage 0, mip level 0, channels 0 up to but not including 4, converted to float whatever
    // the file stores.
    EXPECT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, values.data())) << in->geterror();
    // The pixels are copied into the buffer's own memory, so the vector may go when the function
    // returns.
    EXPECT_TRUE(b.set_pixels(b.roi(), OIIO::TypeDesc::FLOAT, values.data()));
    return b;
}

struct Closeness {
    double mean = 0;       // of every channel's absolute difference
    double shareOver = 0;  // of pixels with a channel more than 0.005 apart
};

// Walks the extent of the first image. A size mismatch is recorded as a failure but does not stop
// the loop. Example: a pixel whose channels differ by 0, 0, 0.004 and 0.01 adds 0.014 to the sum
// and counts once as over.
Closeness compare(const OIIO::ImageBuf& a, const OIIO::ImageBuf& b) {
    const int w = a.spec().width, h = a.spec().height;
    EXPECT_EQ(w, b.spec().width);
    EXPECT_EQ(h, b.spec().height);
    double sum = 0;
    int64_t over = 0;
    float pa[4], pb[4];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            a.getpixel(x, y, pa, 4);
            b.getpixel(x, y, pb, 4);
            double worst = 0;
            for (int c = 0; c < 4; ++c) {
                const double d = std::fabs(double{pa[c]} - pb[c]);
                sum += d;
                worst = std::max(worst, d);
            }
            over += worst > 0.005;
        }
    // Two images without pixels give 0 / 0, a NaN, and NaN fails every EXPECT_LT, so an empty
    // result cannot pass as a close one.
    const double pixels = static_cast<double>(w) * h;
    return {sum / (pixels * 4), static_cast<double>(over) / pixels};
}

// The bounds the maps hold against the draft render (measured: see
// cli/README.md, "The warp as maps"). Differences sit at the layer's edge
// with Tile Edges off, where the effect's sample is partly outside.
constexpr double kMeanBound = 5e-5;
// Of the card's 129600 pixels, at most 388 may be over.
constexpr double kShareBound = 0.003;
// OpenCV's bilinear remap quantises each fraction to 1/32 of a pixel (its
// fixed-point weight tables), which moves a sample by up to 1/64 pixel.
constexpr double kRemapMeanBound = 5e-4;
constexpr double kRemapShareBound = 0.035;

}  // namespace

TEST(warpMaps, AtZeroAmountsAreTheIdentityExactly) {
    clitest::ScratchDir dir;
    const auto card = smallCard(dir);
    struct Case {
        bool originTop;
        std::optional<Rect> region;
    };
    // The whole frame with T from the bottom, the whole frame with T from the top, then a 170 by
    // 70 region, whose map must still hold coordinates of the full frame.
    for (const Case& c : {Case{false, std::nullopt}, Case{true, std::nullopt}, Case{false, Rect{30, 20, 200, 90}}}) {
        RenderOptions o = look(card, {{"amount1", "0"}, {"amount2", "0"}, {"tile-edges", "off"}});
        o.stMap = (dir / "st.exr").string();
        o.uvOffset = (dir / "uv.exr").string();
        o.stMapOriginTop = c.originTop;
        o.region = c.region;
        ASSERT_EQ(runRender(o, clitest::quietContext()), kExitOk);
        const Image st = readImage(dir / "st.exr", kDefaultMaxImagePixels);
        const Image uv = readImage(dir / "uv.exr", kDefaultMaxImagePixels);
        const Rect r = c.region.value_or(Rect{0, 0, 480, 270});
        ASSERT_EQ(st.width(), r.right - r.left);
        ASSERT_EQ(st.height(), r.bottom - r.top);
        int wrong = 0;
        for (int y = 0; y < st.height(); ++y)
            for (int x = 0; x < st.width(); ++x) {
                const PixelFloat s = st.row<PixelFloat>(y)[x], u = uv.row<PixelFloat>(y)[x];
                // Coordinates name pixel centres, hence the half. For the region's first pixel, S
                // = 30.5 / 480 = 0.06354 and the distance from the top is 20.5 / 270 = 0.07593, so
                // T = 0.92407 from the bottom.
                const double fromTop = (r.top + y + 0.5) / 270.0;
                // Computed in double and rounded to float once, at the end. The comparison below
                // is exact, so rounding at an earlier step could differ in the last bit.
                const float expectS = static_cast<float>((r.left + x + 0.5) / 480.0);
                const float expectT = static_cast<float>(c.originTop ? fromTop : 1.0 - fromTop);
                // Counts instead of asserting, so a broken map gives one failure with a total, not
                // one for each pixel.
                wrong += s.red != expectS || s.green != expectT || s.blue != 1.0f || s.alpha != 1.0f;
                wrong += u.red != 0.0f || u.green != 0.0f || u.blue != 1.0f || u.alpha != 1.0f;
            }
        EXPECT_EQ(wrong, 0) << "origin top " << c.originTop << " region " << c.region.has_value();
    }
}

// The picture and the ST map come from one run and so from one field. st_warp reads S and T from
// channels 0 and 1, flips only T, and runs on one thread.
TEST(warpMaps, StWarpOfTheInputReproducesTheDraftRender) {
#ifdef VANT_SKIP_LIBRARY_WARPS
    GTEST_SKIP() << "the image libraries' thread pools are not instrumented for ThreadSanitizer";
#endif
    clitest::ScratchDir dir;
    const auto card = smallCard(dir);
    const OIIO::ImageBuf input = stored(card);
    for (const char* tile : {"on", "off"}) {
        auto values = kField;
        values.push_back({"tile-edges", tile});
        RenderOptions o = look(card, values);
        o.output = (dir / "draft.exr").string();
        o.highQuality = false;
        // Float output keeps integer rounding out of a comparison whose mean bound is 5e-5.
        o.depth = refhost::Depth::F32;
        o.stMap = (dir / "st.exr").string();
        ASSERT_EQ(runRender(o, clitest::quietContext()), kExitOk);
        // T is measured from the bottom; the library's t from the top.
        const OIIO::ImageBuf warped =
            OIIO::ImageBufAlgo::st_warp(input, stored(dir / "st.exr"), "triangle", 0.0f, 0, 1, false, true, {}, 1);
        ASSERT_FALSE(warped.has_error()) << warped.geterror();
        const OIIO::ImageBuf draft = stored(dir / "draft.exr");
        // Guards against an empty success: if the field moved nothing, an identity map would pass
        // too. The 0.01 asked for here is 200 times the mean bound.
        ASSERT_GT(compare(input, draft).mean, 0.01) << "the field hardly moves the picture";
        const Closeness c = compare(warped, draft);
        std::printf("st_warp, Tile Edges %s: mean %.2e, %.4f %% of pixels above 0.005\n", tile, c.mean,
                    100 * c.shareOver);
        EXPECT_LT(c.mean, kMeanBound) << "Tile Edges " << tile;
        EXPECT_LT(c.shareOver, kShareBound) << "Tile Edges " << tile;
    }
}

#ifdef VANT_HAVE_OPENCV
TEST(warpMaps, RemapWithTheOffsetPassReproducesTheDraftRender) {
#ifdef VANT_SKIP_LIBRARY_WARPS
    GTEST_SKIP() << "the image libraries' thread pools are not instrumented for ThreadSanitizer";
#endif
    clitest::ScratchDir dir;
    const auto card = smallCard(dir);
    for (const char* tile : {"on", "off"}) {
        auto values = kField;
        values.push_back({"tile-edges", tile});
        RenderOptions o = look(card, values);
        o.output = (dir / "draft.exr").string();
        o.highQuality = false;
        o.depth = refhost::Depth::F32;
        o.uvOffset = (dir / "uv.exr").string();
        o.stMap = (dir / "st.exr").string();
        ASSERT_EQ(runRender(o, clitest::quietContext()), kExitOk);
        {
            // The two maps name the same source: pixel + offset = S * width - 0.5.
            const Image st = readImage(dir / "st.exr", kDefaultMaxImagePixels);
            const Image uv = readImage(dir / "uv.exr", kDefaultMaxImagePixels);
            double worst = 0;
            for (int y = 0; y < st.height(); ++y)
                for (int x = 0; x < st.width(); ++x) {
                    const PixelFloat s = st.row<PixelFloat>(y)[x], u = uv.row<PixelFloat>(y)[x];
                    // Example: at x = 100 an offset of 2.5 names source column 102.5. The ST map
                    // then holds S = 103 / 480, and S * 480 - 0.5 is 102.5 again.
                    worst = std::max(worst, std::fabs((x + double{u.red}) - (s.red * 480.0 - 0.5)));
                    // T runs from the bottom while rows and offsets run from the top, so T is
                    // turned over first.
                    worst = std::max(worst, std::fabs((y + double{u.green}) - ((1.0 - s.green) * 270.0 - 0.5)));
                }
            // The slack covers float rounding: S just below 1 is off by up to 3e-8, about 1.4e-5
            // of a pixel across 480.
            EXPECT_LT(worst, 1e-3) << "pixels apart";
        }

        // A newly created Mat has no gaps between rows, which the packed copy relies on. Channels
        // stay in RGBA order, so d[0] below is the red channel, the horizontal offset.
        auto matOf = [](const OIIO::ImageBuf& b) {
            cv::Mat m(b.spec().height, b.spec().width, CV_32FC4);
            EXPECT_TRUE(b.get_pixels(b.roi(), OIIO::TypeDesc::FLOAT, m.data));
            return m;
        };
        const cv::Mat input = matOf(stored(card));
        const cv::Mat offsets = matOf(stored(dir / "uv.exr"));
        cv::Mat mapX(offsets.rows, offsets.cols, CV_32FC1), mapY(offsets.rows, offsets.cols, CV_32FC1);
        for (int y = 0; y < offsets.rows; ++y)
            for (int x = 0; x < offsets.cols; ++x) {
                const cv::Vec4f d = offsets.at<cv::Vec4f>(y, x);
                // remap wants absolute source positions with whole numbers at pixel centres, so
                // the index is added and no half is needed. Example: x = 10 with offset -1.25
                // reads 8.75, a quarter of column 8 and three quarters of column 9.
                mapX.at<float>(y, x) = static_cast<float>(x) + d[0];
                mapY.at<float>(y, x) = static_cast<float>(y) + d[1];
            }
        cv::Mat warped;
        cv::setNumThreads(0);  // on this thread, as the image library above
        // Outside the input counts as zero in all four channels, so a sample partly outside fades
        // towards transparent black. This suits the premultiplied colour that stored() returns.
        cv::remap(input, warped, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        OIIO::ImageBuf result(OIIO::ImageSpec(warped.cols, warped.rows, 4, OIIO::TypeDesc::FLOAT));
        ASSERT_TRUE(result.set_pixels(result.roi(), OIIO::TypeDesc::FLOAT, warped.data));
        const Closeness c = compare(result, stored(dir / "draft.exr"));
        std::printf("remap, Tile Edges %s: mean %.2e, %.4f %% of pixels above 0.005\n", tile, c.mean,
                    100 * c.shareOver);
        EXPECT_LT(c.mean, kRemapMeanBound) << "Tile Edges " << tile;
        EXPECT_LT(c.shareOver, kRemapShareBound) << "Tile Edges " << tile;
    }
}
#endif

TEST(warpMaps, KeyframesAnimateTheMapFrameByFrame) {
    clitest::ScratchDir dir;
    const auto card = smallCard(dir);
    RenderOptions seq = look(card, {{"knot1", "120,68"}});
    // The keys put amount1 at 0 on frame 1 and 60 on frame 3, so frame 2 lies halfway, at 30.
    seq.settings.push_back(parseKey("amount1@1=0"));
    seq.settings.push_back(parseKey("amount1@3=60"));
    seq.frames = FrameRange{1, 3, 1};
    // The # becomes the frame number, padded to four digits.
    seq.stMap = (dir / "st.#.exr").string();  // no -o: the maps alone
    ASSERT_EQ(runRender(seq, clitest::quietContext()), kExitOk);
    // The full listing also proves that no picture was written beside the maps.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"card.exr", "st.0001.exr", "st.0002.exr", "st.0003.exr"}));

    // The same knot with a constant 30, the value expected on frame 2. amount2 is left unset in
    // both runs, so it cannot cause a difference.
    RenderOptions still = look(card, {{"knot1", "120,68"}, {"amount1", "30"}});
    still.stMap = (dir / "still.exr").string();
    ASSERT_EQ(runRender(still, clitest::quietContext()), kExitOk);
    const Image middle = readImage(dir / "st.0002.exr", kDefaultMaxImagePixels);
    EXPECT_TRUE(middle.samePixels(readImage(dir / "still.exr", kDefaultMaxImagePixels)));
    // Without this check, a map that ignored the keys and the amount would pass the line above.
    EXPECT_FALSE(middle.samePixels(readImage(dir / "st.0001.exr", kDefaultMaxImagePixels)));
}

TEST(warpMaps, CommandLine) {
    auto parse = [](std::vector<std::string> args) {
        args.insert(args.begin(), "render");
        return clitest::parseWords(args);
    };
    const ParsedCommand alone = parse({"--st-map", "m.exr", "--st-map-origin", "top"});
    EXPECT_EQ(alone.render.stMap, "m.exr");
    EXPECT_TRUE(alone.render.stMapOriginTop);
    EXPECT_TRUE(alone.render.output.empty());
    EXPECT_TRUE(mentions(refusalOf<UsageError>([&] {
                             parse({"--st-map-origin", "left", "--st-map", "m.exr"});
                         }),
                         "--st-map-origin: 'left' is not an origin; use bottom or top"));
    EXPECT_TRUE(mentions(refusalOf<UsageError>([&] {
                             parse({"--st-map-origin", "top"});
                         }),
                         "-o OUTPUT is required"));  // neither -o nor a map

    clitest::ScratchDir dir;
    // The refusal comes from the map's file format, before any rendering.
    for (const char* bad : {"m.png", "m.jpg"}) {
        RenderOptions o = look("", {});
        o.stMap = (dir / bad).string();
        EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { runRender(o, clitest::quietContext()); }),
                             "--st-map: '" + (dir / bad).string() + "' cannot hold 32-bit floats"));
    }
    RenderOptions same = look("", {});
    // One path for both the picture and the offset pass; the message must name the map's option
    // and the shared path.
    same.output = (dir / "a.exr").string();
    same.uvOffset = same.output;
    EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { runRender(same, clitest::quietContext()); }),
                         "--uv-offset: '" + same.output + "' is also named for another output"));
    // Each refusal above must come before any file is created, so the directory is still empty.
    EXPECT_TRUE(dir.names().empty());
}
