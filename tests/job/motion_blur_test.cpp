// Motion blur from the command line: the options reach the host's shutter.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/command_line/parse.h"
#include "cli/start/run_main.h"
#include "renderer/base/errors.h"
#include "renderer/base/limits.h"
#include "renderer/images/reader.h"
#include "renderer/images/writer.h"
#include "tests/support/pipeline.h"
#include "tests/support/command_line.h"
#include "tests/support/renderer.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;
using refhost::Image;

namespace {

// A knot that moves over frames 1 to 3, rendered at frame 2 from a small image.
RenderOptions moving(const clitest::ScratchDir& dir, const std::string& out) {
    const std::filesystem::path in = dir / "in.png";
    // Written on the first call only, so every render in a test starts from the same input file.
    if (!std::filesystem::exists(in)) {
        WriteRequest r;
        writeImageAtomic(in, clitest::patternImage(refhost::Depth::U8, 64, 48), r);
    }
    RenderOptions o;
    o.input = in.string();
    o.output = (dir / out).string();
    o.progress = ProgressMode::None;
    // First frame, last frame and step: just frame 2.
    o.frames = FrameRange{2, 2, 1};
    // Frame 2 lies half way between the keys, where knot1 is at 30,25 and amount1 is 30. Both are
    // still changing there, so a shutter open for any time sees more than one position.
    for (const char* key : {"knot1@1=10,10", "knot1@3=50,40", "amount1@1=20", "amount1@3=40"})
        o.settings.push_back(parseKey(key));
    return o;
}

}  // namespace

TEST(cliMotionBlur, ShutterReachesTheRender) {
    clitest::ScratchDir dir;
    ASSERT_EQ(runRender(moving(dir, "plain.#.png"), clitest::quietContext()), kExitOk);
    RenderOptions closed = moving(dir, "closed.#.png");
    closed.motionBlur = 4;
    // With an angle of 0 the shutter is open for no time, so blur is switched on but must give
    // exactly the plain frame.
    closed.shutterHundredths = 0;
    ASSERT_EQ(runRender(closed, clitest::quietContext()), kExitOk);
    RenderOptions open = moving(dir, "open.#.png");
    open.motionBlur = 4;
    // The angle is left at its default, which must be wide enough to change some pixels.
    open.shutterOffset = ShutterOffset::End;
    ASSERT_EQ(runRender(open, clitest::quietContext()), kExitOk);
    // A single # in the output name is written with four digits, hence 0002.
    const Image plain = readImage(dir / "plain.0002.png", kDefaultMaxImagePixels);
    EXPECT_TRUE(plain.samePixels(readImage(dir / "closed.0002.png", kDefaultMaxImagePixels)));
    EXPECT_FALSE(plain.samePixels(readImage(dir / "open.0002.png", kDefaultMaxImagePixels)));
}

TEST(cliMotionBlur, CommandLine) {
    auto parse = [](std::vector<std::string> args) {
        // Puts a subcommand and an output in front, so each case lists only the options it is
        // about. Nothing is rendered by these calls.
        args.insert(args.begin(), {"render", "-o", "x.png"});
        return clitest::parseWords(args);
    };
    const ParsedCommand c = parse({"--motion-blur", "8", "--shutter", "172.8", "--shutter-offset", "start"});
    EXPECT_EQ(c.render.motionBlur, 8);
    // The angle is kept as a whole number of hundredths of a degree: 172.8 becomes 17280. That is
    // why 90.125 is refused below, as it would need 9012.5.
    EXPECT_EQ(c.render.shutterHundredths, 17280);
    EXPECT_EQ(c.render.shutterOffset, ShutterOffset::Start);
    // 0 and 721 each lie one step outside their range. The cases about the shutter also give a
    // valid --motion-blur, so the message can only be about the shutter option.
    const std::pair<std::vector<std::string>, const char*> bad[] = {
        {{"--motion-blur", "0"}, "--motion-blur: 0 is outside the valid range 1 to 256"},
        {{"--motion-blur", "4", "--shutter", "721"}, "--shutter: 721 is not a shutter angle from 0 to 720 degrees"},
        {{"--motion-blur", "4", "--shutter", "90.125"}, "--shutter: 90.125 has more than two decimals"},
        {{"--motion-blur", "4", "--shutter-offset", "middle"}, "--shutter-offset: 'middle' is not a shutter offset"},
    };
    for (const auto& [args, says] : bad) EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { parse(args); }), says));
    clitest::ScratchDir dir;
    RenderOptions alone = moving(dir, "x.#.png");
    // 90 degrees, a valid angle by itself. The options are filled in directly here, so it is
    // runRender that refuses the pair and not the parser.
    alone.shutterHundredths = 9000;  // without --motion-blur
    EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { runRender(alone, clitest::quietContext()); }),
                         "--shutter does nothing without --motion-blur N"));
}
