// The colour step (--in-colorspace, --working-space, --out-colorspace) on
// movies: a movie's frames are converted into the working space as image
// files are, and a movie output is converted into the output's space as
// image files are. Each case is checked against the same render done on
// image files: the movie's frames taken out as float EXR files, rendered
// with the same colour options, and (for a movie output) compared with the
// movie's decoded frames.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cli/start/run_main.h"
#include "renderer/images/reader.h"
#include "renderer/movies/reader.h"
#include "tests/support/pipeline.h"
#include "tests/support/renderer.h"
#include "tests/video/clip_maker.h"

using namespace vantorelle;
using refhost::Depth;
using refhost::Image;

namespace {

constexpr int kFrames = 2;

// A float render of `in` into `out`; `warp` turns the effect on (else it leaves the pixels as they are).
RenderOptions render(const std::filesystem::path& in, const std::filesystem::path& out, bool warp) {
    RenderOptions o;
    o.input = in.string();
    o.output = out.string();
    o.progress = ProgressMode::None;
    o.modulePath = VANT_MODULE_PATH;
    o.depth = Depth::F32;
    o.frames = FrameRange{1, kFrames, 1};
    for (const auto& [name, value] : {std::pair{"amount1", warp ? "40" : "0"}, {"amount2", warp ? "-30" : "0"}})
        o.settings.push_back({name, std::nullopt, value, fmt::format("--{}", name)});
    return o;
}

RenderOptions withColour(RenderOptions o, const std::string& out) {
    o.inColorspace = "sRGB";
    o.workingSpace = "linear";
    o.outColorspace = out;
    return o;
}

// The largest difference of the colour channels, each clamped to 0..1 (what a movie can hold).
double largestDifference(const Image& a, const Image& b) {
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    const Image fa = refhost::convertDepth(a, Depth::F32), fb = refhost::convertDepth(b, Depth::F32);
    const auto clamped = [](float v) { return std::clamp(static_cast<double>(v), 0.0, 1.0); };
    double worst = 0;
    for (int y = 0; y < std::min(fa.height(), fb.height()); ++y)
        for (int x = 0; x < std::min(fa.width(), fb.width()); ++x) {
            const PixelFloat p = fa.row<PixelFloat>(y)[x], q = fb.row<PixelFloat>(y)[x];
            for (const auto& [u, v] : {std::pair{p.red, q.red}, {p.green, q.green}, {p.blue, q.blue}})
                worst = std::max(worst, std::abs(clamped(u) - clamped(v)));
        }
    return worst;
}

Image frameOf(const std::filesystem::path& file, int frame) {
    if (file.extension() == ".mkv") return movies::MovieReader(file, kDefaultMaxImagePixels).read(frame, Depth::F32);
    std::string name = file.string();
    name.replace(name.find("####"), 4, fmt::format("{:04d}", frame));
    return readImage(name, kDefaultMaxImagePixels);
}

}  // namespace

TEST(movieColour, MoviesTakeTheColourStepAsImageFilesDo) {
    clitest::ScratchDir dir;
    testclips::ClipSpec spec;
    spec.frames = kFrames;
    const auto clip = dir / "clip.mov";
    ASSERT_EQ(testclips::makeClip(clip.string(), spec), "");
    // The movie's frames as float files, unchanged.
    const auto raw = dir / "raw.####.exr";
    ASSERT_EQ(runRender(render(clip, raw, false), clitest::quietContext()), kExitOk);

    struct Case {
        const char* what;
        bool movieIn, movieOut;
        std::string outSpace;  // --out-colorspace; empty: the input's
    };
    const Case cases[] = {
        {"movie to EXR", true, false, ""},
        {"EXR to movie", false, true, ""},
        {"movie to movie", true, true, ""},
        {"movie to movie, out in the working space", true, true, "linear"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        // The same render on image files: the reference.
        const auto expected = dir / fmt::format("expected{}.####.exr", n);
        ASSERT_EQ(runRender(withColour(render(raw, expected, true), c.outSpace), clitest::quietContext()), kExitOk);
        const auto got = c.movieOut ? dir / fmt::format("got{}.mkv", n) : dir / fmt::format("got{}.####.exr", n);
        ASSERT_EQ(runRender(withColour(render(c.movieIn ? clip : raw, got, true), c.outSpace), clitest::quietContext()),
                  kExitOk);
        // A movie output holds 16 bits (FFV1); image files hold the floats.
        const double tolerance = c.movieOut ? 2e-4 : 1e-6;
        for (int f = 1; f <= kFrames; ++f)
            EXPECT_LE(largestDifference(frameOf(got, f), frameOf(expected, f)), tolerance) << "frame " << f;
    }
}
