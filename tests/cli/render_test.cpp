// The renderer end to end: files in, the built module through the reference
// host, files out.
#include <gtest/gtest.h>

#include "cli/app.h"
#include "cli/imageio.h"
#include "support.h"

#include <fmt/format.h>

#include <cstring>
#include <map>

using namespace vantorelle;
using refhost::Depth;
using refhost::Image;

namespace {

// Takes the built module's folder as the program's own, and sends err to /dev/null so that
// messages written there stay out of the test output.
RunContext context() {
    RunContext c;
    c.programDir = std::filesystem::path(VANT_MODULE_PATH).parent_path();
    std::FILE* quiet = std::fopen("/dev/null", "w");
    c.err = quiet;
    return c;
}

// Each name and value becomes a setting without a frame number; tests that need keyframes push
// their own settings afterwards, with the frame in that place. The last field is the option's
// spelling, such as --amount1.
RenderOptions options(const std::filesystem::path& in, const std::filesystem::path& out,
                      std::vector<std::pair<std::string, std::string>> values = {}) {
    RenderOptions o;
    o.input = in.string();
    o.output = out.string();
    o.progress = ProgressMode::None;
    for (auto& [name, value] : values) o.settings.push_back({name, std::nullopt, value, "--" + name});
    return o;
}

WriteRequest as(FilePixel p) {
    WriteRequest r;
    r.pixel = p;
    return r;
}

Image read(const std::filesystem::path& p) { return readImage(p, kDefaultMaxImagePixels); }

// Copies whole rows as bytes, so it serves every depth. Right and bottom are exclusive, and r must
// lie inside img because nothing is clipped here.
Image crop(const Image& img, const Rect& r) {
    Image out(img.depth(), r.right - r.left, r.bottom - r.top);
    const size_t bpp = refhost::bytesPerPixel(img.depth());
    for (int y = r.top; y < r.bottom; ++y)
        std::memcpy(out.rowData(y - r.top), static_cast<const uint8_t*>(img.rowData(y)) + r.left * bpp,
                    static_cast<size_t>(out.width()) * bpp);
    return out;
}

}  // namespace

TEST(cliRender, ZeroAmountsGiveTheFileBackBitForBit) {
    clitest::ScratchDir dir;
    struct Case { const char* in; Depth depth; FilePixel pixel; };
    const std::vector<Case> cases = {{"in8.png", Depth::U8, FilePixel::U8},
                                     {"in16.png", Depth::U16, FilePixel::U16},
                                     {"in16.tif", Depth::U16, FilePixel::U16},
                                     {"inf.exr", Depth::F32, FilePixel::F32}};
    for (const auto& c : cases) {
        // Soft alpha, alpha 0 with colour, values above full scale in float.
        writeImageAtomic(dir / c.in, clitest::patternImage(c.depth, 61, 37), as(c.pixel));
        for (bool high : {false, true}) {
            const std::string out = std::string("out-") + (high ? "high-" : "draft-") + c.in;
            // The amounts are given as text, so "-0" has to parse and then act as zero, just as
            // "0" does.
            RenderOptions o = options(dir / c.in, dir / out, {{"amount1", "0"}, {"amount2", "-0"}});
            o.highQuality = high;
            ASSERT_EQ(runRender(o, context()), kExitOk);
            // Compared with the input as read back from disk, not with the pattern in memory, so
            // that a change made by writing the input cannot count against the render.
            EXPECT_TRUE(read(dir / out).samePixels(read(dir / c.in))) << out;
            EXPECT_EQ(read(dir / out).depth(), c.depth) << out;
        }
    }
}

TEST(cliRender, RegionIsTheCropOfTheFullFrame) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "in.png", clitest::patternImage(Depth::U8, 96, 64), as(FilePixel::U8));
    const std::vector<std::pair<std::string, std::string>> look = {
        {"amount1", "35"}, {"amount2", "-20"}, {"knot1", "30,20"}, {"knot2", "70,40"}, {"tile-edges", "off"}};
    ASSERT_EQ(runRender(options(dir / "in.png", dir / "full.png", look), context()), kExitOk);
    const Image full = read(dir / "full.png");
    ASSERT_FALSE(full.samePixels(read(dir / "in.png")));  // the knots did move pixels
    // Left, top, right, bottom with the last two exclusive: a 40 x 35 block inside the frame, the
    // top row alone, and the single pixel in the bottom right corner of the 96 x 64 image.
    for (const Rect r : {Rect{10, 5, 50, 40}, Rect{0, 0, 96, 1}, Rect{95, 63, 96, 64}}) {
        RenderOptions o = options(dir / "in.png", dir / "part.png", look);
        o.region = r;
        ASSERT_EQ(runRender(o, context()), kExitOk);
        EXPECT_TRUE(read(dir / "part.png").samePixels(crop(full, r))) << r.left << "," << r.top;
    }
}

TEST(cliRender, KeyframesInterpolateAcrossASequence) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "in.png", clitest::patternImage(Depth::U16, 48, 40), as(FilePixel::U16));
    RenderOptions seq = options(dir / "in.png", dir / "seq.####.png", {{"knot1", "20,20"}});
    // First, last and step: frames 1, 3 and 5.
    seq.frames = FrameRange{1, 5, 2};
    seq.settings.push_back({"amount1", 1, "0", "--key"});
    seq.settings.push_back({"amount1", 5, "40", "--key"});
    ASSERT_EQ(runRender(seq, context()), kExitOk);
    // The exact list also shows that frames 2 and 4 were not written and that no other file was
    // left beside the results.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.png", "seq.0001.png", "seq.0003.png", "seq.0005.png"}));
    // Frame 3 lies half way: Amount 1 = 20 there, the same as a still render.
    for (auto [frame, amount] : {std::pair{"0001", "0"}, {"0003", "20"}, {"0005", "40"}}) {
        const std::string still = std::string("still-") + frame + ".png";
        ASSERT_EQ(runRender(options(dir / "in.png", dir / still, {{"knot1", "20,20"}, {"amount1", amount}}),
                            context()),
                  kExitOk);
        EXPECT_TRUE(read(dir / (std::string("seq.") + frame + ".png")).samePixels(read(dir / still))) << frame;
    }
    // Guards the comparisons above: if the amount had no effect, all the stills would be alike and
    // the loop would pass without testing interpolation.
    EXPECT_FALSE(read(dir / "seq.0003.png").samePixels(read(dir / "seq.0005.png")));
}

// However many frames are in flight, each frame is the same: frames of
// their own (a keyframed amount over inputs that differ), one after another
// or six at once (more than there are frames), still or sequence input.
TEST(cliRender, FramesInFlightLeaveEveryFrameAsItIs) {
    clitest::ScratchDir dir;
    for (int f = 1; f <= 5; ++f) {
        Image in = clitest::patternImage(Depth::F32, 40, 30);
        // Green is scaled by f/5, from a fifth in frame 1 to unchanged in frame 5, so a frame
        // rendered from the wrong input shows up as different pixels.
        for (int y = 0; y < in.height(); ++y)
            for (int x = 0; x < in.width(); ++x) in.row<PixelFloat>(y)[x].green *= static_cast<float>(f) / 5;
        writeImageAtomic(dir / fmt::format("in.{:04d}.exr", f), in, as(FilePixel::F32));
    }
    writeImageAtomic(dir / "still.exr", clitest::patternImage(Depth::F32, 40, 30), as(FilePixel::F32));
    for (const char* input : {"in.####.exr", "still.exr"}) {
        std::map<int, std::vector<Image>> frames;  // by frames in flight
        for (int inFlight : {1, 2, 6}) {
            // The first letter of the input, i or s, keeps the two inputs' results apart: two in
            // flight over the sequence gives out2-i.0001.exr and so on. The #### passes through
            // the formatting untouched, for the renderer to fill in.
            const std::string out = fmt::format("out{}-{}.####.exr", inFlight, input[0]);
            RenderOptions o = options(dir / input, dir / out, {{"knot1", "20,15"}});
            o.settings.push_back({"amount1", 1, "0", "--key"});
            o.settings.push_back({"amount1", 5, "60", "--key"});
            o.depth = Depth::U16;
            o.frames = FrameRange{1, 5, 1};
            o.framesInFlight = inFlight;
            ASSERT_EQ(runRender(o, context()), kExitOk) << input << " " << inFlight;
            for (int f = 1; f <= 5; ++f)
                frames[inFlight].push_back(read(dir / fmt::format("out{}-{}.{:04d}.exr", inFlight, input[0], f)));
        }
        // The vectors count from 0, so index f holds frame f + 1. One frame in flight is the
        // reference for the other two counts.
        for (int f = 0; f < 5; ++f) {
            EXPECT_TRUE(frames[2][f].samePixels(frames[1][f])) << input << " frame " << f + 1;
            EXPECT_TRUE(frames[6][f].samePixels(frames[1][f])) << input << " frame " << f + 1;
        }
        // Indices 1 and 3 are frames 2 and 4, where the amount is 15 and 45 (a quarter and three
        // quarters of the way from 0 to 60). With the still input only the amount sets them apart;
        // were they equal, frames delivered in the wrong order would go unnoticed.
        EXPECT_FALSE(frames[1][1].samePixels(frames[1][3])) << input;  // the frames do differ
    }
}

TEST(cliRender, SequenceInputsAreCheckedBeforeAnyFrameIsWritten) {
    clitest::ScratchDir dir;
    for (int f : {1, 2, 4}) writeImageAtomic(dir / fmt::format("gap.{:04d}.png", f), clitest::patternImage(Depth::U8), as(FilePixel::U8));
    writeImageAtomic(dir / "size.0001.png", clitest::patternImage(Depth::U8, 20, 10), as(FilePixel::U8));
    writeImageAtomic(dir / "size.0002.png", clitest::patternImage(Depth::U8, 20, 11), as(FilePixel::U8));
    std::filesystem::create_directory(dir / "out");

    // A null `says` marks the case that must succeed; otherwise it is a piece of the expected
    // error message.
    struct Case { const char* in; std::optional<FrameRange> frames; const char* says; };
    // Both gap cases read the same files. The second asks for frames 1 and 2 alone, so the missing
    // frame 3 lies outside its range and must not matter.
    const std::vector<Case> cases = {
        {"gap.####.png", std::nullopt, "frame 3 of the sequence is missing"},  // found on disk: 1 to 4
        {"gap.####.png", FrameRange{1, 2, 1}, nullptr},
        {"size.####.png", std::nullopt, "frame 2"},
        {"none.####.png", std::nullopt, "no frames"},
    };
    for (const auto& c : cases) {
        RenderOptions o = options(dir / c.in, dir / "out" / "o.####.png", {{"amount1", "5"}});
        o.frames = c.frames;
        if (!c.says) {
            EXPECT_EQ(runRender(o, context()), kExitOk);
            // The successful case fills the folder. It has to be emptied before the next case,
            // whose check that nothing was written would otherwise find these frames.
            std::filesystem::remove_all(dir / "out");
            std::filesystem::create_directory(dir / "out");
            continue;
        }
        // The refusal arrives as a thrown Failure, not as an exit code. ADD_FAILURE records a
        // missing throw without leaving the test, so the folder is still checked below.
        try {
            runRender(o, context());
            ADD_FAILURE() << c.in;
        } catch (const Failure& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // Frames 1 and 2 of the gap sequence are readable, so an empty folder means that the fault
        // in a later frame was found before the first was rendered out.
        EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << c.in;
    }
}

TEST(cliRender, LegacyCommandAndThreadCountsGiveTheSameFrame) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "in.exr", clitest::patternImage(Depth::F32, 80, 50), as(FilePixel::F32));
    const std::vector<std::pair<std::string, std::string>> look = {{"amount1", "25"}, {"amount2", "-15"}};
    ASSERT_EQ(runRender(options(dir / "in.exr", dir / "smart.exr", look), context()), kExitOk);
    RenderOptions legacy = options(dir / "in.exr", dir / "legacy.exr", look);
    // Everything but this switch equals the smart render, so a differing pixel can only come from
    // the path taken through the module.
    legacy.legacyRender = true;
    ASSERT_EQ(runRender(legacy, context()), kExitOk);
    RenderOptions single = options(dir / "in.exr", dir / "one.exr", look);
    single.threads = 1;
    ASSERT_EQ(runRender(single, context()), kExitOk);
    const Image smart = read(dir / "smart.exr");
    // An effect that left the input alone would make all three results equal, so first make sure
    // that the look changed something.
    EXPECT_FALSE(smart.samePixels(read(dir / "in.exr")));
    EXPECT_TRUE(read(dir / "legacy.exr").samePixels(smart));
    EXPECT_TRUE(read(dir / "one.exr").samePixels(smart));
}

TEST(cliRender, DownsampleAndDepthShapeTheOutput) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "in.png", clitest::patternImage(Depth::U8, 64, 48), as(FilePixel::U8));
    RenderOptions o = options(dir / "in.png", dir / "half.exr", {{"amount1", "10"}});
    // The output's extension differs from the input's: an 8-bit PNG goes in and an EXR comes out,
    // at half of 64 x 48, which is 32 x 24.
    o.downsample = 2;
    o.depth = Depth::F32;
    ASSERT_EQ(runRender(o, context()), kExitOk);
    ImageFileInfo info;
    const Image half = readImage(dir / "half.exr", kDefaultMaxImagePixels, &info);
    EXPECT_EQ(half.width(), 32);
    EXPECT_EQ(half.height(), 24);
    EXPECT_EQ(info.depth, Depth::F32);
    // F32 alone does not tell how the file stores its values; this asserts full 32-bit floats, not
    // halves.
    EXPECT_FALSE(info.halfFloat);
}
