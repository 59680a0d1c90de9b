// The renderer end to end: files in, the built module through the reference
// host, files out.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include "cli/start/run_main.h"
#include "renderer/base/errors.h"
#include "renderer/base/limits.h"
#include "renderer/schedule/frames_in_flight.h"
#include "renderer/images/reader.h"
#include "renderer/images/writer.h"
#include "tests/support/pipeline.h"
#include "tests/support/renderer.h"

#include <fmt/format.h>

#include <cstring>
#include <map>
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;
using refhost::Depth;
using refhost::Image;

namespace {

using clitest::quietContext;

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

Image crop(const Image& img, const Rect& r) {
    Image out(img.depth(), r.right - r.left, r.bottom - r.top);
    const size_t bpp = refhost::bytesPerPixel(img.depth());
    for (int y = r.top; y < r.bottom; ++y)
        std::memcpy(out.rowData(y - r.top), static_cast<const uint8_t*>(img.rowData(y)) + r.left * bpp,
                    static_cast<size_t>(out.width()) * bpp);
    return out;
}

// Where a file's pixels lie, as its header says: the data window's corner and
// size, and the display window.
struct Windows {
    int x, y, width, height;
    Rect display;
    bool operator==(const Windows& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height && display.left == o.display.left &&
               display.top == o.display.top && display.right == o.display.right && display.bottom == o.display.bottom;
    }
};
std::ostream& operator<<(std::ostream& os, const Windows& w) {
    return os << "data " << w.x << "," << w.y << " " << w.width << "x" << w.height << " display " << w.display.left
              << "," << w.display.top << "," << w.display.right << "," << w.display.bottom;
}

Windows windowsOf(const std::filesystem::path& p) {
    auto in = OIIO::ImageInput::open(p.string());
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in) return {};
    const OIIO::ImageSpec& s = in->spec();
    return {s.x, s.y, s.width, s.height, Rect{s.full_x, s.full_y, s.full_x + s.full_width, s.full_y + s.full_height}};
}

// The stored values of an EXR, as they are.
std::vector<float> storedValues(const std::filesystem::path& p) {
    auto in = OIIO::ImageInput::open(p.string());
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in) return {};
    const OIIO::ImageSpec& s = in->spec();
    std::vector<float> v(static_cast<size_t>(s.width) * s.height * s.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, s.nchannels, OIIO::TypeDesc::FLOAT, v.data()));
    return v;
}

// A copy of the EXR `from` whose data window starts at (x, y) inside
// `display`, as a compositing program writes an overscan or cropped plate:
// the same stored values, only the windows differ.
void writeWindowed(const std::filesystem::path& from, const std::filesystem::path& to, int x, int y, Rect display) {
    auto in = OIIO::ImageInput::open(from.string());
    ASSERT_TRUE(in) << OIIO::geterror();
    OIIO::ImageSpec spec = in->spec();
    const std::vector<float> values = storedValues(from);
    spec.x = x;
    spec.y = y;
    spec.full_x = display.left;
    spec.full_y = display.top;
    spec.full_width = display.right - display.left;
    spec.full_height = display.bottom - display.top;
    auto out = OIIO::ImageOutput::create(to.string());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(to.string(), spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data())) << out->geterror();
    ASSERT_TRUE(out->close());
}

// "X,Y" moved by (dx, dy).
std::string movedPoint(const std::string& point, int dx, int dy) {
    const size_t comma = point.find(',');
    return fmt::format("{},{}", std::stod(point.substr(0, comma)) + dx, std::stod(point.substr(comma + 1)) + dy);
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
            RenderOptions o = options(dir / c.in, dir / out, {{"amount1", "0"}, {"amount2", "-0"}});
            o.highQuality = high;
            ASSERT_EQ(runRender(o, quietContext()), kExitOk);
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
    ASSERT_EQ(runRender(options(dir / "in.png", dir / "full.png", look), quietContext()), kExitOk);
    const Image full = read(dir / "full.png");
    ASSERT_FALSE(full.samePixels(read(dir / "in.png")));  // the knots did move pixels
    for (const Rect r : {Rect{10, 5, 50, 40}, Rect{0, 0, 96, 1}, Rect{95, 63, 96, 64}}) {
        RenderOptions o = options(dir / "in.png", dir / "part.png", look);
        o.region = r;
        ASSERT_EQ(runRender(o, quietContext()), kExitOk);
        EXPECT_TRUE(read(dir / "part.png").samePixels(crop(full, r))) << r.left << "," << r.top;
    }
}

// An overscan plate (data beyond the display window) and a cropped one (data
// inside it): a render with nothing to do gives each back where it was, with
// the same windows and the same stored values.
TEST(cliRender, WindowedExrComesOutInItsPlace) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "plain.exr", clitest::patternImage(Depth::F32, 40, 30), as(FilePixel::F32));
    struct Case {
        const char* name;
        int x, y;
        Rect display;
    };
    const Case cases[] = {{"overscan.exr", -10, -6, {0, 0, 32, 24}}, {"crop.exr", 100, 50, {0, 0, 400, 300}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeWindowed(dir / "plain.exr", dir / c.name, c.x, c.y, c.display);
        for (bool high : {false, true}) {
            RenderOptions o = options(dir / c.name, dir / "out.exr", {{"amount1", "0"}, {"amount2", "0"}});
            o.highQuality = high;
            ASSERT_EQ(runRender(o, quietContext()), kExitOk);
            EXPECT_EQ(windowsOf(dir / "out.exr"), (Windows{c.x, c.y, 40, 30, c.display}));
            EXPECT_EQ(storedValues(dir / "out.exr"), storedValues(dir / c.name));
        }
    }
}

// Knots and regions are given in the display window's coordinates: on a
// windowed plate they mean what the same numbers less the data window's
// corner mean on the plate's pixels alone, and the output lies where the
// plain render's pixels lie inside the plate's windows. Downsampled, the
// windows are divided by the factor, outward.
TEST(cliRender, PositionsAreInTheDisplayWindow) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "plain.exr", clitest::patternImage(Depth::F32, 40, 30), as(FilePixel::F32));
    writeWindowed(dir / "plain.exr", dir / "crop.exr", 100, 50, {0, 0, 400, 300});
    writeWindowed(dir / "plain.exr", dir / "overscan.exr", -10, -6, {0, 0, 32, 24});
    struct Case {
        const char* plate;
        int x, y;                    // its data window's corner
        std::optional<Rect> region;  // on the plain file
        int downsample;
        Windows expected;  // of the windowed plate's output
    };
    const Case cases[] = {
        {"crop.exr", 100, 50, std::nullopt, 1, {100, 50, 40, 30, {0, 0, 400, 300}}},
        {"crop.exr", 100, 50, Rect{10, 5, 30, 20}, 1, {110, 55, 20, 15, {0, 0, 400, 300}}},
        // -10 / 3 and -6 / 3 round down to -4 and -2; 32 / 3 and 24 / 3 up to 11 and 8.
        {"overscan.exr", -10, -6, std::nullopt, 3, {-4, -2, 14, 10, {0, 0, 11, 8}}},
        {"overscan.exr", -10, -6, Rect{4, 2, 28, 20}, 2, {-3, -2, 12, 9, {0, 0, 16, 12}}},
    };
    const std::vector<std::pair<std::string, std::string>> look = {{"amount1", "45"},
                                                                   {"amount2", "-30"},
                                                                   {"knot1", "12,9"},
                                                                   {"knot2", "30.5,20"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} downsample {}{}", c.plate, c.downsample, c.region ? " region" : ""));
        RenderOptions plain = options(dir / "plain.exr", dir / "plain-out.exr", look);
        plain.region = c.region;
        plain.downsample = c.downsample;
        ASSERT_EQ(runRender(plain, quietContext()), kExitOk);

        auto moved = look;
        for (auto& [name, value] : moved)
            if (name.rfind("knot", 0) == 0) value = movedPoint(value, c.x, c.y);
        RenderOptions windowed = options(dir / c.plate, dir / "windowed-out.exr", moved);
        if (c.region)
            windowed.region =
                Rect{c.region->left + c.x, c.region->top + c.y, c.region->right + c.x, c.region->bottom + c.y};
        windowed.downsample = c.downsample;
        ASSERT_EQ(runRender(windowed, quietContext()), kExitOk);

        const Image expected = read(dir / "plain-out.exr");
        ASSERT_FALSE(expected.samePixels(read(dir / "plain.exr")));  // the knots did move pixels
        EXPECT_TRUE(read(dir / "windowed-out.exr").samePixels(expected));
        EXPECT_EQ(windowsOf(dir / "windowed-out.exr"), c.expected);
    }
}

// A region is in the display window's coordinates and must lie inside the
// data window: outside it the plate has no pixels. A knot must still be a
// position the host can address once moved into the layer's pixels.
TEST(cliRender, PositionsTheLayerCannotTakeAreRefused) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "plain.exr", clitest::patternImage(Depth::F32, 40, 30), as(FilePixel::F32));
    writeWindowed(dir / "plain.exr", dir / "crop.exr", 100, 50, {0, 0, 400, 300});
    struct Case {
        std::optional<Rect> region;
        const char* knot;
        const char* says;
    };
    const Case cases[] = {
        {Rect{10, 5, 30, 20}, nullptr, "100,50,140,80"},  // inside the display window, not the data window
        {Rect{99, 50, 120, 60}, nullptr, "100,50,140,80"},
        {Rect{120, 60, 141, 70}, nullptr, "100,50,140,80"},
        {Rect{0, 0, 400, 300}, nullptr, "100,50,140,80"},
        {std::nullopt, "-32700,0", "lies at -32800,-50 in the layer"},
    };
    for (const Case& c : cases) {
        RenderOptions o = options(dir / "crop.exr", dir / "out.exr", {{"amount1", "5"}});
        o.region = c.region;
        if (c.knot) o.settings.push_back({"knot1", std::nullopt, c.knot, "--knot1"});
        const std::string said = refusalOf<UsageError>([&] { runRender(o, quietContext()); });
        EXPECT_TRUE(mentions(said, c.says));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.exr"));
    }
}

TEST(cliRender, KeyframesInterpolateAcrossASequence) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "in.png", clitest::patternImage(Depth::U16, 48, 40), as(FilePixel::U16));
    RenderOptions seq = options(dir / "in.png", dir / "seq.####.png", {{"knot1", "20,20"}});
    seq.frames = FrameRange{1, 5, 2};
    seq.settings.push_back({"amount1", 1, "0", "--key"});
    seq.settings.push_back({"amount1", 5, "40", "--key"});
    ASSERT_EQ(runRender(seq, quietContext()), kExitOk);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.png", "seq.0001.png", "seq.0003.png", "seq.0005.png"}));
    // Frame 3 lies half way: Amount 1 = 20 there, the same as a still render.
    for (auto [frame, amount] : {std::pair{"0001", "0"}, {"0003", "20"}, {"0005", "40"}}) {
        const std::string still = std::string("still-") + frame + ".png";
        ASSERT_EQ(runRender(options(dir / "in.png", dir / still, {{"knot1", "20,20"}, {"amount1", amount}}),
                            quietContext()),
                  kExitOk);
        EXPECT_TRUE(read(dir / (std::string("seq.") + frame + ".png")).samePixels(read(dir / still))) << frame;
    }
    EXPECT_FALSE(read(dir / "seq.0003.png").samePixels(read(dir / "seq.0005.png")));
}

// However many frames are in flight, each frame is the same: frames of
// their own (a keyframed amount over inputs that differ), one after another
// or six at once (more than there are frames), still or sequence input.
TEST(cliRender, FramesInFlightLeaveEveryFrameAsItIs) {
    clitest::ScratchDir dir;
    for (int f = 1; f <= 5; ++f) {
        Image in = clitest::patternImage(Depth::F32, 40, 30);
        for (int y = 0; y < in.height(); ++y)
            for (int x = 0; x < in.width(); ++x) in.row<PixelFloat>(y)[x].green *= static_cast<float>(f) / 5;
        writeImageAtomic(dir / fmt::format("in.{:04d}.exr", f), in, as(FilePixel::F32));
    }
    writeImageAtomic(dir / "still.exr", clitest::patternImage(Depth::F32, 40, 30), as(FilePixel::F32));
    for (const char* input : {"in.####.exr", "still.exr"}) {
        std::map<int, std::vector<Image>> frames;  // by frames in flight
        for (int inFlight : {1, 2, 6, kFramesInFlightAuto}) {
            const std::string out = fmt::format("out{}-{}.####.exr", inFlight, input[0]);
            RenderOptions o = options(dir / input, dir / out, {{"knot1", "20,15"}});
            o.settings.push_back({"amount1", 1, "0", "--key"});
            o.settings.push_back({"amount1", 5, "60", "--key"});
            o.depth = Depth::U16;
            o.frames = FrameRange{1, 5, 1};
            o.framesInFlight = inFlight;
            ASSERT_EQ(runRender(o, quietContext()), kExitOk) << input << " " << inFlight;
            for (int f = 1; f <= 5; ++f)
                frames[inFlight].push_back(read(dir / fmt::format("out{}-{}.{:04d}.exr", inFlight, input[0], f)));
        }
        for (int f = 0; f < 5; ++f) {
            EXPECT_TRUE(frames[2][f].samePixels(frames[1][f])) << input << " frame " << f + 1;
            EXPECT_TRUE(frames[6][f].samePixels(frames[1][f])) << input << " frame " << f + 1;
            EXPECT_TRUE(frames[kFramesInFlightAuto][f].samePixels(frames[1][f])) << input << " frame " << f + 1;
        }
        EXPECT_FALSE(frames[1][1].samePixels(frames[1][3])) << input;  // the frames do differ
    }
}

TEST(cliRender, SequenceInputsAreCheckedBeforeAnyFrameIsWritten) {
    clitest::ScratchDir dir;
    for (int f : {1, 2, 4}) writeImageAtomic(dir / fmt::format("gap.{:04d}.png", f), clitest::patternImage(Depth::U8), as(FilePixel::U8));
    writeImageAtomic(dir / "size.0001.png", clitest::patternImage(Depth::U8, 20, 10), as(FilePixel::U8));
    writeImageAtomic(dir / "size.0002.png", clitest::patternImage(Depth::U8, 20, 11), as(FilePixel::U8));
    // Frames of one size whose data windows lie apart.
    writeImageAtomic(dir / "plain.exr", clitest::patternImage(Depth::F32, 20, 10), as(FilePixel::F32));
    writeWindowed(dir / "plain.exr", dir / "moves.0001.exr", 0, 0, {0, 0, 20, 10});
    writeWindowed(dir / "plain.exr", dir / "moves.0002.exr", 3, 0, {0, 0, 20, 10});
    std::filesystem::create_directory(dir / "out");

    struct Case { const char* in; std::optional<FrameRange> frames; const char* says; };
    const std::vector<Case> cases = {
        {"gap.####.png", std::nullopt, "frame 3 of the sequence is missing"},  // found on disk: 1 to 4
        {"gap.####.png", FrameRange{1, 2, 1}, nullptr},
        {"size.####.png", std::nullopt, "frame 2"},
        {"moves.####.exr", std::nullopt, "data window"},
        {"none.####.png", std::nullopt, "no frames"},
    };
    for (const auto& c : cases) {
        RenderOptions o = options(dir / c.in, dir / "out" / "o.####.png", {{"amount1", "5"}});
        o.frames = c.frames;
        if (!c.says) {
            EXPECT_EQ(runRender(o, quietContext()), kExitOk);
            std::filesystem::remove_all(dir / "out");
            std::filesystem::create_directory(dir / "out");
            continue;
        }
        const std::string said = refusalOf<Failure>([&] { runRender(o, quietContext()); });
        EXPECT_TRUE(mentions(said, c.says));
        EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << c.in;
    }
}

TEST(cliRender, LegacyCommandAndThreadCountsGiveTheSameFrame) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "in.exr", clitest::patternImage(Depth::F32, 80, 50), as(FilePixel::F32));
    const std::vector<std::pair<std::string, std::string>> look = {{"amount1", "25"}, {"amount2", "-15"}};
    ASSERT_EQ(runRender(options(dir / "in.exr", dir / "smart.exr", look), quietContext()), kExitOk);
    RenderOptions legacy = options(dir / "in.exr", dir / "legacy.exr", look);
    legacy.legacyRender = true;
    ASSERT_EQ(runRender(legacy, quietContext()), kExitOk);
    RenderOptions single = options(dir / "in.exr", dir / "one.exr", look);
    single.threads = 1;
    ASSERT_EQ(runRender(single, quietContext()), kExitOk);
    const Image smart = read(dir / "smart.exr");
    EXPECT_FALSE(smart.samePixels(read(dir / "in.exr")));
    EXPECT_TRUE(read(dir / "legacy.exr").samePixels(smart));
    EXPECT_TRUE(read(dir / "one.exr").samePixels(smart));
}

TEST(cliRender, DownsampleAndDepthShapeTheOutput) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "in.png", clitest::patternImage(Depth::U8, 64, 48), as(FilePixel::U8));
    RenderOptions o = options(dir / "in.png", dir / "half.exr", {{"amount1", "10"}});
    o.downsample = 2;
    o.depth = Depth::F32;
    ASSERT_EQ(runRender(o, quietContext()), kExitOk);
    ImageFileInfo info;
    const Image half = readImage(dir / "half.exr", kDefaultMaxImagePixels, &info);
    EXPECT_EQ(half.width(), 32);
    EXPECT_EQ(half.height(), 24);
    EXPECT_EQ(info.depth, Depth::F32);
    EXPECT_FALSE(info.halfFloat);
}

// '@', '#' and '%d' are frame-number fields only where a frame number is
// wanted: a file that exists is read as it is, and a still rendered once is
// written under exactly the name given.
TEST(cliRender, FrameCharactersInNamesOfStillsAreKept) {
    clitest::ScratchDir dir;
    for (const char* name : {"logo@2x.png", "s.0001.png", "s.0002.png", "both.####.png", "both.0001.png",
                             "both.0002.png"})
        writeImageAtomic(dir / name, clitest::patternImage(Depth::U8, 20, 12), as(FilePixel::U8));
    struct Case {
        const char* in;
        const char* out;
        std::optional<FrameRange> frames;
        bool literal;
        std::vector<std::string> written;
    };
    const std::vector<Case> cases = {
        {"logo@2x.png", "x.png", std::nullopt, false, {"x.png"}},
        {"logo@2x.png", "me@host.png", std::nullopt, false, {"me@host.png"}},
        {"logo@2x.png", "warped@2x.png", std::nullopt, false, {"warped@2x.png"}},
        {"logo@2x.png", "take #1 at 100%d.png", std::nullopt, false, {"take #1 at 100%d.png"}},
        {"logo@2x.png", "two#fields#.png", std::nullopt, false, {"two#fields#.png"}},
        {"both.####.png", "o.png", std::nullopt, false, {"o.png"}},  // the file, not the two frames
        {"logo@2x.png", "o.@.png", FrameRange{3, 4, 1}, false, {"o.3.png", "o.4.png"}},
        {"s.####.png", "o@.png", std::nullopt, false, {"o1.png", "o2.png"}},
        {"", "card.####.png", FrameRange{7, 7, 1}, false, {"card.0007.png"}},
        {"logo@2x.png", "me@host.png", FrameRange{5, 5, 1}, true, {"me@host.png"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto out = dir / fmt::format("out{}", n++);
        std::filesystem::create_directory(out);
        RenderOptions o = options(*c.in ? dir / c.in : "", out / c.out, {{"amount1", "5"}});
        o.frames = c.frames;
        o.literalNames = c.literal;
        ASSERT_EQ(runRender(o, quietContext()), kExitOk) << c.in << " -> " << c.out;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(out)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.written) << c.in << " -> " << c.out;
    }
}
