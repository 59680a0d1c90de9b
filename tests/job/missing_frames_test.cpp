// A sequence's frames that are not on disk, as --missing asks: refused
// before anything is written, skipped, held (the nearest earlier frame, else
// the nearest later one) or rendered transparent black; frame lists of every
// shape drive which frames are read.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/command_line/parse.h"
#include "cli/start/run_main.h"
#include "renderer/base/errors.h"
#include "renderer/images/reader.h"
#include "renderer/images/writer.h"
#include "tests/support/pipeline.h"
#include "tests/support/renderer.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;
using refhost::Depth;
using refhost::Image;

namespace {

// Renders short PNG sequences with gaps in them and checks which files appear, what pixels they
// hold and what is said about the gaps. The first test renders the frames on disk once as
// references, then runs each missing-frame mode through the command-line parser and the renderer
// and compares its output with those references. The second builds the options directly and checks
// that a refused render leaves the output directory empty. Each test works in its own scratch
// directory, and both write their inputs with the 8-bit request made here.
WriteRequest u8() {
    WriteRequest r;
    r.pixel = FilePixel::U8;
    return r;
}

// Negative, so it can't be mistaken for one of the source frames 1, 2 and 4.
constexpr int kBlack = -1000;  // the expected source of a transparent black frame

}  // namespace

TEST(cliMissingFrames, EachModeGivesTheFramesItPromises) {
    clitest::ScratchDir dir;
    // Frames 1, 2 and 4 of a shot, each of its own pixels.
    for (const int f : {1, 2, 4}) {
        Image img = clitest::patternImage(Depth::U8, 24, 16);
        // Green becomes 60, 120 and 240 for frames 1, 2 and 4, so a frame held from the wrong
        // source shows. A frame 5 made this way would need 300, which doesn't fit in 8 bits.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) img.row<Pixel8>(y)[x].green = static_cast<uint8_t>(60 * f);
        writeImageAtomic(dir / fmt::format("in.{:04d}.png", f), img, u8());
    }
    // Each frame on disk rendered as it is: what a held frame must equal.
    std::map<int, Image> rendered;
    {
        RenderOptions o;
        o.input = (dir / "in.####.png").string();
        o.output = (dir / "ref.####.png").string();
        o.progress = ProgressMode::None;
        // Must match the --amount1 30 given to every case below, or no output would equal its
        // reference. The amount has no keys, so a held frame depends only on its source and not on
        // its own number.
        o.settings.push_back({"amount1", std::nullopt, "30", "--amount1"});
        // Names just the frames that exist, so the gap at 3 plays no part in the references.
        o.frames = parseFrameList("1,2,4", "--frames");
        ASSERT_EQ(runRender(o, clitest::quietContext()), kExitOk);
        for (const int f : {1, 2, 4}) rendered[f] = readImage(dir / fmt::format("ref.{:04d}.png", f), 1 << 20);
    }

    // The keys of outputs are also the full list of files a case may leave behind: a frame that is
    // asked for but not listed there must have no file.
    struct Case {
        const char* missing;
        const char* frames;
        std::map<int, int> outputs;  // output frame -> the frame rendered there (kBlack: transparent black)
        // What is said of the missing frames; empty: "frame N is missing" for each.
        std::vector<std::string> notes = {};
    };
    // Holding goes by frame number, not by the order asked: in 6-3, frame 3 still takes frame 2,
    // although 4 was rendered just before it. A stepped list is reported with its step: 12-1x2
    // asks for 12, 10, 8, 6, 4 and 2, of which 12 to 6 are missing and 4 and 2 are rendered.
    const std::vector<Case> cases = {
        {"hold", "0-6", {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}}},  // none before 0: the next
        {"hold", "6-3", {{6, 4}, {5, 4}, {4, 4}, {3, 2}}},
        {"skip", "1-6", {{1, 1}, {2, 2}, {4, 4}}, {"frame 3 is missing", "frames 5-6 are missing"}},
        // A long list of a short shot: each run of missing frames said once.
        {"skip", "1-1000000", {{1, 1}, {2, 2}, {4, 4}}, {"frame 3 is missing ('", "frames 5-1000000 are missing ('"}},
        {"skip", "12-1x2", {{2, 2}, {4, 4}}, {"frames 12-6x2 are missing"}},
        {"skip", "3,1-2", {{1, 1}, {2, 2}}},
        {"black", "2-3", {{2, 2}, {3, kBlack}}},
        {"black", "7-8", {{7, kBlack}, {8, kBlack}}},  // the size is the sequence's
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.missing) + " " + c.frames;
        // Starts each case with an empty directory, since files left by the last one would spoil
        // the comparison of names.
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        const char* args[] = {"vantorelle", "render", nullptr,     "-o",      nullptr,      "--amount1", "30",
                              "--frames",   c.frames, "--missing", c.missing, "--progress", "none"};
        // Named strings rather than temporaries, because args keeps pointers into them while the
        // command line is parsed.
        const std::string in = (dir / "in.####.png").string(), out = (dir / "out" / "o.####.png").string();
        args[2] = in.c_str();
        args[4] = out.c_str();
        const ParsedCommand command = parseCommandLine(static_cast<int>(std::size(args)), args);
        RunContext context = clitest::quietContext();
        // Warnings go to a temporary file so that they can be read back after the render.
        context.err = std::tmpfile();
        ASSERT_EQ(runRender(command.render, context), kExitOk) << label;
        // Every missing frame is reported, by number.
        std::fflush(context.err);
        std::rewind(context.err);
        // Reads at most 4096 bytes, then shrinks the string to what was really there.
        std::string said(4096, '\0');
        said.resize(std::fread(said.data(), 1, said.size(), context.err));
        std::fclose(context.err);
        for (const std::string& note : c.notes)
            EXPECT_NE(said.find("warning: " + note), std::string::npos) << label << said;
        if (!c.notes.empty()) {
            // One line per note and nothing more: for 1-1000000 that is two lines, not one for
            // each missing frame.
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), static_cast<long>(c.notes.size())) << label << said;
        }
        const FrameList asked = parseFrameList(c.frames, "--frames");
        // The test on notes is part of the loop condition, so a case with its own notes skips this
        // loop and the million-frame list is never walked.
        for (int i = 0; i < asked.count() && c.notes.empty(); ++i) {
            if (const int f = asked.frameAt(i); f != 1 && f != 2 && f != 4) {
                EXPECT_NE(said.find(fmt::format("warning: frame {} is missing", f)), std::string::npos)
                    << label << said;
            }
        }

        std::vector<std::string> expected;
        for (const auto& [frame, source] : c.outputs) expected.push_back(fmt::format("o.{:04d}.png", frame));
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir / "out"))
            names.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order, so both lists are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected) << label;
        for (const auto& [frame, source] : c.outputs) {
            const auto file = dir / "out" / fmt::format("o.{:04d}.png", frame);
            // A file that isn't there has already failed the comparison of names; going on lets
            // the remaining frames still be checked.
            if (!std::filesystem::exists(file)) continue;
            const Image got = readImage(file, 1 << 20);
            if (source == kBlack) {
                // Takes the depth from the file itself, so only the size and the pixels are under
                // test. In 7-8 no frame asked for is on disk, yet the size must still be 24 x 16.
                const Image black(got.depth(), 24, 16);
                EXPECT_TRUE(got.samePixels(black)) << label << " frame " << frame;
            } else {
                EXPECT_TRUE(got.samePixels(rendered[source])) << label << " frame " << frame << " from " << source;
            }
        }
    }
}

TEST(cliMissingFrames, RefusalsWriteNothing) {
    clitest::ScratchDir dir;
    writeImageAtomic(dir / "in.0001.png", clitest::patternImage(Depth::U8), u8());
    std::filesystem::create_directory(dir / "out");
    struct Case {
        const char* missing;
        const char* pattern;
        const char* frames;
        const char* says;
    };
    // In the first case frame 1 exists and could be rendered, so an empty directory shows that the
    // whole list is checked before the first write. Skipping refuses when nothing would be left to
    // render, and hold and black both need at least one frame on disk.
    const std::vector<Case> cases = {
        {"error", "in.####.png", "1-2", "frame 2 of the sequence is missing"},
        {"skip", "in.####.png", "2-3", "every frame asked for of the sequence"},
        {"hold", "none.####.png", "1", "no frame of the sequence"},
        {"black", "none.####.png", "1", "no frame of the sequence"},
    };
    for (const auto& c : cases) {
        RenderOptions o;
        o.input = (dir / c.pattern).string();
        o.output = (dir / "out" / "o.####.png").string();
        o.progress = ProgressMode::None;
        o.frames = parseFrameList(c.frames, "--frames");
        o.missing = parseMissingFrames(c.missing, "--missing");
        const std::string said = refusalOf<Failure>([&] { runRender(o, clitest::quietContext()); });
        EXPECT_TRUE(mentions(said, c.says));
        // The directory is shared by all the cases and not cleared between them, since each must
        // leave it empty.
        EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << c.missing << " " << c.frames;
    }
}
