// What a render may write, and what it says: an output that is one of the
// inputs is refused (after links and '..'), --no-clobber keeps every file,
// --dry-run names the files, -q and -v; every still format the image
// library reads is an input; `info` of an image file or a sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include <OpenImageIO/imageio.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "cli/start/run_main.h"
#include "renderer/base/errors.h"
#include "renderer/images/writer.h"
#include "tests/support/pipeline.h"
#include "tests/support/refusal.h"
#include "tests/support/renderer.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;
using refhost::Depth;
namespace fs = std::filesystem;

namespace {

WriteRequest as(FilePixel p) {
    WriteRequest r;
    r.pixel = p;
    return r;
}

std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The render's standard output and error, as text.
struct Captured {
    std::string out, err;
};
template <class F> Captured captured(F&& run) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunContext c = clitest::quietContext();
    c.out = out;
    c.err = err;
    run(c);
    auto text = [](std::FILE* f) {
        std::fflush(f);
        std::rewind(f);
        std::string t;
        for (int ch; (ch = std::fgetc(f)) != EOF;) t += static_cast<char>(ch);
        std::fclose(f);
        return t;
    };
    return {text(out), text(err)};
}

}  // namespace

// Each way of naming the input again, for each kind of output: refused,
// naming both, before anything is written; --overwrite-input lets it be.
TEST(cliOutputs, AnOutputThatIsAnInputIsRefused) {
    clitest::ScratchDir dir;
    fs::create_directory(dir / "sub");
    writeImageAtomic(dir / "in.exr", clitest::patternImage(Depth::F32), as(FilePixel::F32));
    for (int f = 1; f <= 3; ++f)
        writeImageAtomic(dir / fmt::format("plate.{:04d}.exr", f), clitest::patternImage(Depth::F32),
                         as(FilePixel::F32));
    fs::create_symlink(dir / "in.exr", dir / "link.exr");
    struct Case {
        const char* in;
        const char* out;    // -o, or none
        const char* stMap;  // --st-map, or none
        const char* uvOffset;
        const char* option;  // the option the message names
        const char* named;   // the output's name in it
    };
    const Case cases[] = {
        {"in.exr", "in.exr", nullptr, nullptr, "-o", "in.exr"},
        {"in.exr", "sub/../in.exr", nullptr, nullptr, "-o", "sub/../in.exr"},
        {"in.exr", "link.exr", nullptr, nullptr, "-o", "link.exr"},
        {"link.exr", "in.exr", nullptr, nullptr, "-o", "in.exr"},
        {"in.exr", "out.exr", "in.exr", nullptr, "--st-map", "in.exr"},
        {"in.exr", "out.exr", "./in.exr", nullptr, "--st-map", "./in.exr"},
        {"in.exr", "out.exr", nullptr, "link.exr", "--uv-offset", "link.exr"},
        {"in.exr", nullptr, "in.exr", nullptr, "--st-map", "in.exr"},
        {"plate.####.exr", "plate.####.exr", nullptr, nullptr, "-o", "plate.0001.exr"},
        {"plate.####.exr", "out.####.exr", "plate.####.exr", nullptr, "--st-map", "plate.0001.exr"},
        // Only some frames meet: frame 3 of the output is frame 3 of the input.
        {"plate.####.exr", "sub/../plate.####.exr", nullptr, nullptr, "-o", "plate.0003.exr"},
    };
    const std::string inputBytes = bytesOf(dir / "in.exr"), frameBytes = bytesOf(dir / "plate.0001.exr");
    const std::vector<std::string> before = dir.names();
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} -o {} st {} uv {}", c.in, c.out ? c.out : "-", c.stMap ? c.stMap : "-",
                                 c.uvOffset ? c.uvOffset : "-"));
        RenderOptions o = clitest::renderOf(dir / c.in, c.out ? dir / c.out : fs::path());
        if (!c.out) o.output.clear();
        if (c.stMap) o.stMap = (dir / c.stMap).string();
        if (c.uvOffset) o.uvOffset = (dir / c.uvOffset).string();
        if (std::string(c.named) == "plate.0003.exr") o.frames = parseFrameList("3", "--frames");
        const std::string said = refusalOf<UsageError>([&] { runRender(o, clitest::quietContext()); });
        EXPECT_TRUE(mentions(said, std::string(c.option) + ": ")) << said;
        EXPECT_TRUE(mentions(said, c.named)) << said;
        EXPECT_TRUE(mentions(said, "is the input")) << said;
        EXPECT_TRUE(mentions(said, "--overwrite-input")) << said;
        EXPECT_EQ(dir.names(), before);
        EXPECT_EQ(bytesOf(dir / "in.exr"), inputBytes);
        EXPECT_EQ(bytesOf(dir / "plate.0001.exr"), frameBytes);
    }
    // Asked for, the input is replaced.
    RenderOptions o = clitest::renderOf(dir / "in.exr", dir / "link.exr");
    o.settings.push_back({"amount1", std::nullopt, "30", "--amount1"});
    o.overwriteInput = true;
    EXPECT_EQ(runRender(o, clitest::quietContext()), kExitOk);
    EXPECT_NE(bytesOf(dir / "in.exr"), inputBytes);
    EXPECT_TRUE(fs::is_symlink(dir / "link.exr"));
}

// --no-clobber: one output file that exists refuses the whole render, before
// any frame is written; --dry-run names every frame's files and writes none.
TEST(cliOutputs, NoClobberAndDryRunWriteNothing) {
    clitest::ScratchDir dir;
    for (int f = 1; f <= 3; ++f)
        writeImageAtomic(dir / fmt::format("plate.{:04d}.png", f), clitest::patternImage(Depth::U8), as(FilePixel::U8));
    writeImageAtomic(dir / "st.0002.exr", clitest::patternImage(Depth::F32), as(FilePixel::F32));
    const std::vector<std::string> before = dir.names();
    {
        RenderOptions o = clitest::renderOf(dir / "plate.####.png", dir / "out.####.png");
        o.stMap = (dir / "st.####.exr").string();
        o.noClobber = true;
        const std::string said = refusalOf<Failure>([&] { runRender(o, clitest::quietContext()); });
        EXPECT_TRUE(mentions(said, "--st-map: '")) << said;
        EXPECT_TRUE(mentions(said, "st.0002.exr' exists")) << said;
        EXPECT_TRUE(mentions(said, "--no-clobber")) << said;
        EXPECT_EQ(dir.names(), before);
        // Without the map the outputs are all new: rendered.
        o.stMap.clear();
        EXPECT_EQ(runRender(o, clitest::quietContext()), kExitOk);
        EXPECT_TRUE(fs::exists(dir / "out.0003.png"));
        EXPECT_THROW(runRender(o, clitest::quietContext()), Failure);  // now they exist
    }
    for (int f = 1; f <= 3; ++f) fs::remove(dir / fmt::format("out.{:04d}.png", f));
    RenderOptions o = clitest::renderOf(dir / "plate.####.png", dir / "out.####.png");
    o.uvOffset = (dir / "uv.####.exr").string();
    o.dryRun = true;
    o.frames = parseFrameList("3,1", "--frames");
    int code = -1;
    const Captured said = captured([&](const RunContext& c) { code = runRender(o, c); });
    EXPECT_EQ(code, kExitOk);
    const std::string expected = fmt::format(
        "frame 3: {0}/out.0003.png, {0}/uv.0003.exr\n"
        "frame 1: {0}/out.0001.png, {0}/uv.0001.exr\n",
        dir.path().string());
    EXPECT_EQ(said.out, expected);
    EXPECT_EQ(dir.names(), before);
}

// -q leaves errors only; -v says, per frame, what was read and written.
TEST(cliOutputs, QuietAndVerbose) {
    clitest::ScratchDir dir;
    for (int f : {1, 3})
        writeImageAtomic(dir / fmt::format("gap.{:04d}.png", f), clitest::patternImage(Depth::U8), as(FilePixel::U8));
    RenderOptions o = clitest::renderOf(dir / "gap.####.png", dir / "out.####.png");
    o.missing = MissingFrames::Hold;
    const Captured plain = captured([&](const RunContext& c) { runRender(o, c); });
    EXPECT_TRUE(mentions(plain.err, "vantorelle: warning: ")) << plain.err;  // frame 2 is held
    o.quiet = true;
    EXPECT_EQ(captured([&](const RunContext& c) { runRender(o, c); }).err, "");
    o.quiet = false;
    o.verbose = true;
    const Captured verbose = captured([&](const RunContext& c) { runRender(o, c); });
    const std::string d = dir.path().string();
    for (const std::string& line :
         {fmt::format("vantorelle: frame 1: read {0}/gap.0001.png; wrote {0}/out.0001.png\n", d),
          fmt::format("vantorelle: frame 2: read {0}/gap.0001.png (held: frame not on disk); wrote {0}/out.0002.png\n",
                      d),
          fmt::format("vantorelle: frame 3: read {0}/gap.0003.png; wrote {0}/out.0003.png\n", d)})
        EXPECT_TRUE(mentions(verbose.err, line)) << verbose.err;
}

// Every still format the image library reads and writes here is an input,
// WebP and HEIF (held in the movies' container) among them.
TEST(cliOutputs, EveryReadableStillFormatIsAnInput) {
    clitest::ScratchDir dir;
    const OIIO::ImageSpec spec(24, 16, 3, OIIO::TypeDesc::UINT8);
    // JPEG 2000 is left out: the library's writer here writes no readable file.
    for (const char* ext : {"bmp", "dpx", "fits", "gif", "hdr", "heic", "ico", "iff", "jpg", "ppm", "rla", "sgi", "tga",
                            "tif", "webp", "png", "exr"}) {
        SCOPED_TRACE(ext);
        const fs::path in = dir / fmt::format("in.{}", ext), out = dir / fmt::format("out-{}.png", ext);
        if (std::string_view(ext) == "heic") {
            // The library's HEIF writer reads past its row buffer (a fault of
            // its own, which AddressSanitizer stops in this process): the
            // image library's own program writes that fixture.
            const std::string make =
                fmt::format("oiiotool --pattern checker 24x16 3 -d uint8 -o '{}' >/dev/null 2>&1", in.string());
            ASSERT_EQ(std::system(make.c_str()), 0) << make;
        } else {
            clitest::writeFixture(in, spec);
        }
        EXPECT_EQ(runRender(clitest::renderOf(in, out), clitest::quietContext()), kExitOk);
        const OIIO::ImageSpec written = clitest::headerOf(out);
        EXPECT_EQ(written.width, 24);
        EXPECT_EQ(written.height, 16);
    }
}

// `info` of an image file: format, size, windows, channels and types, data
// type, compression, attributes; of a sequence, its frames on disk too.
TEST(cliOutputs, InfoDescribesImageFiles) {
    clitest::ScratchDir dir;
    OIIO::ImageSpec spec(20, 10, 4, OIIO::TypeDesc::HALF);
    spec.channelnames = {"R", "G", "B", "A"};
    spec.alpha_channel = 3;
    spec.x = 3;
    spec.full_width = 40;
    spec.full_height = 30;
    spec.channelformats = {OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::FLOAT};
    spec.attribute("compression", "piz");
    spec.attribute("Note", "hello");
    for (int f : {1, 2, 3, 7}) clitest::writeFixture(dir / fmt::format("plate.{:04d}.exr", f), spec);
    const std::string d = dir.path().string();
    struct Case {
        std::string path;
        std::vector<std::string> says;
    };
    const std::vector<std::string> common = {"  format      openexr\n",
                                             "  size        20 x 10\n",
                                             "  data window (3, 0) to (23, 10)\n",
                                             "  display     (0, 0) to (40, 30)\n",
                                             "  channels    4: R (half), G (half), B (half), A (float)\n",
                                             "  compression piz\n",
                                             "    Note (string): \"hello\"\n"};
    const Case cases[] = {
        {d + "/plate.0002.exr", {"Image " + d + "/plate.0002.exr\n"}},
        {d + "/plate.####.exr",
         {"Sequence " + d + "/plate.####.exr\n", "  frames      4 on disk: 1-3, 7\n",
          "  first       " + d + "/plate.0001.exr\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::FILE* out = std::tmpfile();
        ASSERT_TRUE(describeMediaFile(c.path, out));
        std::rewind(out);
        std::string text;
        for (int ch; (ch = std::fgetc(out)) != EOF;) text += static_cast<char>(ch);
        std::fclose(out);
        for (const std::string& s : c.says) EXPECT_TRUE(mentions(text, s)) << text;
        for (const std::string& s : common) EXPECT_TRUE(mentions(text, s)) << text;
    }
    // Not an image name: left to the module's description.
    EXPECT_FALSE(describeMediaFile(d + "/module.so", stdout));
}

// Review copies: a deeper input to an 8-bit codec is converted down with a
// note; a linear input without --out-colorspace gets a note naming it.
TEST(cliOutputs, ReviewCopiesSayWhatTheyDo) {
    clitest::ScratchDir dir;
    clitest::writeFixture(dir / "in8.png", OIIO::ImageSpec(32, 16, 3, OIIO::TypeDesc::UINT8));
    clitest::writeFixture(dir / "in16.png", OIIO::ImageSpec(32, 16, 3, OIIO::TypeDesc::UINT16));
    clitest::writeFixture(dir / "lin.exr", OIIO::ImageSpec(32, 16, 3, OIIO::TypeDesc::HALF));
    struct Case {
        const char* in;
        const char* outColorspace;
        const char* depthNote;  // or none
        bool linearNote;
    };
    const Case cases[] = {
        {"in8.png", nullptr, nullptr, false},
        {"in16.png", nullptr,
         "H.264, 8-bit 4:2:0, for review copies keeps 8 bits, the input has 16: converted "
         "down to 8 bits, dithered",
         false},
        {"lin.exr", nullptr, "the input has float: converted down to 8 bits, dithered", true},
        {"lin.exr", "sRGB", "the input has float", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.in, c.outColorspace ? c.outColorspace : ""));
        RenderOptions o = clitest::renderOf(dir / c.in, dir / "review.mp4");
        if (c.outColorspace) o.outColorspace = c.outColorspace;
        int code = -1;
        const Captured said = captured([&](const RunContext& ctx) { code = runRender(o, ctx); });
        EXPECT_EQ(code, kExitOk);
        EXPECT_TRUE(fs::file_size(dir / "review.mp4") > 0);
        if (c.depthNote) {
            EXPECT_TRUE(mentions(said.err, std::string("vantorelle: warning: -o: '") + (dir / "review.mp4").string()))
                << said.err;
            EXPECT_TRUE(mentions(said.err, c.depthNote)) << said.err;
        } else {
            EXPECT_FALSE(mentions(said.err, "8 bits")) << said.err;
        }
        EXPECT_EQ(static_cast<bool>(mentions(said.err, "linear (scene-referred")), c.linearNote) << said.err;
        if (c.linearNote) {
            EXPECT_TRUE(mentions(said.err, "give --out-colorspace")) << said.err;
        }
        fs::remove(dir / "review.mp4");
    }
}
