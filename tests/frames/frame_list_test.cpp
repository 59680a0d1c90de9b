// Frame lists as farms write them, on one table of cases: the frames each
// text gives, in order, and the texts refused with the text named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/frames/frame_list.h"
#include "cli/command_line/parse.h"
#include "renderer/request/options.h"
#include "renderer/frames/sequence.h"
#include "tests/support/command_line.h"
#include "tests/support/renderer.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;

namespace {

// Goes through count() and frameAt() just as a caller would, so a comparison with the result
// checks the number of frames, their order and any repeats at once. An empty list gives an empty
// vector.
std::vector<int> framesOf(const FrameList& list) {
    std::vector<int> frames;
    for (int i = 0; i < list.count(); ++i) frames.push_back(list.frameAt(i));
    return frames;
}

}  // namespace

// A step starts at the first number and stops before it would pass the last, so the last frame is
// included only when a step lands on it: 1-8x3 gives 1, 4, 7 because 10 lies beyond 8, and 10-1x4
// gives 10, 6, 2 because -2 lies below 1.
TEST(cliFrameList, TextsGiveTheirFramesInOrder) {
    struct Case {
        const char* text;
        std::vector<int> frames;
    };
    // A minus sign has two meanings, told apart by position: at the start of a number it is a
    // sign, after a complete number it separates the ends. So -5--2 runs from -5 to -2, and 1--1
    // counts down from 1 to -1.
    const std::vector<Case> cases = {
        // As before: single frames, ranges, steps with x, spaces and signs around the numbers.
        {"7", {7}},
        {"1-4", {1, 2, 3, 4}},
        {"1-7x3", {1, 4, 7}},
        {"1-8x3", {1, 4, 7}},
        {" 1 - 3 ", {1, 2, 3}},
        {"+2-+3", {2, 3}},
        {"007-009", {7, 8, 9}},
        // Steps written with a colon.
        {"1-7:3", {1, 4, 7}},
        {"1-20x2", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19}},
        {"1-20:2", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19}},
        // Backwards, with and without a step.
        {"10-7", {10, 9, 8, 7}},
        {"10-1x4", {10, 6, 2}},
        {"10-1:3", {10, 7, 4, 1}},
        // Negative frames.
        {"-2-0", {-2, -1, 0}},
        {"-5--2", {-5, -4, -3, -2}},
        {"-2", {-2}},
        {"1--1", {1, 0, -1}},
        {"-3-3x3", {-3, 0, 3}},
        // Comma lists, in the order given, a frame given twice rendered twice.
        {"1-3,5", {1, 2, 3, 5}},
        {"5,1-2", {5, 1, 2}},
        {"1-3, 10-1x4 ,-1", {1, 2, 3, 10, 6, 2, -1}},
        {"4,4", {4, 4}},
        {"-99999999,99999999", {-99999999, 99999999}},
    };
    for (const auto& c : cases) {
        // Each list is expanded in full below, so the case with the outermost frame numbers joins
        // them with a comma: two frames, where a range between them would be 199999999.
        const FrameList list = parseFrameList(c.text, "--frames");
        EXPECT_EQ(framesOf(list), c.frames) << c.text;
    }
}

// The message has to quote the whole text after the option's name, even when a single item is at
// fault, and also give the reason. Each case therefore checks both parts.
TEST(cliFrameList, MalformedAndEmptyListsAreRefusedNamingTheText) {
    struct Case {
        const char* text;
        const char* says;
    };
    // The order of the ends alone sets the direction, so a step is never negative (1-10x-2) or
    // zero, and it needs a range to act on (1x2). The last case keeps every number within bounds
    // and fails on the total alone: each range holds 199999999 frames, so five make 999999995,
    // which would still fit, and the sixth brings 1199999994, above 1073741824.
    const std::vector<Case> cases = {
        {"", "is empty"},
        {"  ", "is empty"},
        {"1,,3", "has an empty item"},
        {"1-3,", "has an empty item"},
        {",5", "has an empty item"},
        {"1-3,x", "('x' is not a frame range)"},
        {"1-2-3", "is not a frame list"},
        {"1x2", "is not a frame list"},
        {"1:2", "is not a frame list"},
        {"1-10x-2", "is not a frame list"},
        {"1-10x", "is not a frame list"},
        {"1-10x0", "the step must be 1 or more"},
        {"1-", "is not a frame list"},
        {"--1", "is not a frame list"},
        {"1..3", "is not a frame list"},
        {"1-3;5", "is not a frame list"},
        {"- 2", "is not a frame list"},
        {"1-100000000", "frame numbers run from -99999999 to 99999999"},
        {"-100000000-0", "frame numbers run from -99999999 to 99999999"},
        {"-99999999-99999999,-99999999-99999999,-99999999-99999999,-99999999-99999999,-99999999-99999999,-99999999-99999999",
         "holds more than 1073741824 frames"},
    };
    for (const auto& c : cases) {
        const std::string said = refusalOf<UsageError>([&] { parseFrameList(c.text, "--frames"); });
        EXPECT_TRUE(mentions(said, std::string("--frames: '") + c.text + "'"));
        EXPECT_TRUE(mentions(said, c.says));
    }
}

// Joining must not change what the list gives: the order stays, a change of step or direction
// starts a new range, and the second -4 remains a frame of its own.
TEST(cliFrameList, FramesAddedOneByOneJoinIntoRanges) {
    FrameList list;
    for (const int f : {1, 2, 3, 5, 7, 9, 8, -4, -4}) list.addFrame(f);
    EXPECT_EQ(framesOf(list), (std::vector<int>{1, 2, 3, 5, 7, 9, 8, -4, -4}));
    // Nine frames kept one by one would make nine ranges, so this bound fails if joining stops
    // working, yet it doesn't fix exactly where the ranges are split.
    EXPECT_LE(list.ranges().size(), 5u);  // 1-3, 5-9x2, 8-(-4)x-12, -4
}

// Upper case and spaces around the word are accepted, and a refusal lists the valid words.
TEST(cliFrameList, MissingFrameChoices) {
    EXPECT_EQ(parseMissingFrames("error", "--missing"), MissingFrames::Error);
    EXPECT_EQ(parseMissingFrames("Skip", "--missing"), MissingFrames::Skip);
    EXPECT_EQ(parseMissingFrames(" hold", "--missing"), MissingFrames::Hold);
    EXPECT_EQ(parseMissingFrames("black", "--missing"), MissingFrames::Black);
    EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { parseMissingFrames("nearest", "--missing"); }),
                         "--missing: 'nearest' is not a way to treat missing frames; use error, skip, hold or black"));
}

// Mixed # and @ count each # as four digits; negative frames keep their
// sign inside the padding, as printf writes them, and are found on disk so.
TEST(cliFrameList, PatternsOfMixedFieldsAndNegativeFrames) {
    // The widths add up: #@@ is 4 + 1 + 1 = 6 digits and ##@ is 4 + 4 + 1 = 9. The width is a
    // minimum that includes the sign, so -2 in four places becomes -002, while -12345 is written
    // whole.
    struct Case { const char* pattern; int frame; const char* file; };
    for (const auto& c : std::vector<Case>{{"s.#@@.exr", 12, "s.000012.exr"},
                                           {"s.@#.exr", 3, "s.00003.exr"},
                                           {"s.##@.exr", 1, "s.000000001.exr"},
                                           {"s.####.exr", -2, "s.-002.exr"},
                                           {"s.#.exr", -12345, "s.-12345.exr"},
                                           {"s.%d.exr", -7, "s.-7.exr"}})
        EXPECT_EQ(parseFramePattern(c.pattern, "INPUT").fileFor(c.frame), c.file) << c.pattern;

    // A file counts only if the pattern would write exactly that name for its number. Frame -1 is
    // -001 in four places, so -0001 is too wide and -1 too narrow, and frame 0 is 0000, never
    // -000. Accepting those would list a frame twice or name a file the pattern can't produce.
    clitest::ScratchDir dir;
    for (const char* name : {"s.-002.png", "s.-001.png", "s.0000.png", "s.0003.png", "s.-0001.png", "s.-000.png",
                             "s.--01.png", "s.-1.png"})
        clitest::writeFile(dir / name, "x");
    EXPECT_EQ(framesOnDisk(parseFramePattern((dir / "s.####.png").string(), "INPUT")),
              (std::vector<int>{-2, -1, 0, 3}));
}

// On the command line a list that starts with a minus sign is the option's value, not an option.
TEST(cliFrameList, NegativeListsOnTheCommandLine) {
    // Both ways of giving the value are covered, as the next word and after an equals sign. The
    // last case puts another option behind the list, which must not be taken into it.
    struct Case {
        std::vector<std::string> args;
        std::vector<int> frames;
    };
    for (const auto& c : std::vector<Case>{{{"--frames", "-2-0"}, {-2, -1, 0}},
                                           {{"--frames", "-5--4,1"}, {-5, -4, 1}},
                                           {{"--frames=-1"}, {-1}},
                                           {{"--frames", "3-1:2", "--missing", "hold"}, {3, 1}}}) {
        std::vector<std::string> words = {"render", "-o", "o.####.png"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        const ParsedCommand command = clitest::parseWords(words);
        // Must stop the test when no list was parsed, since the next line dereferences it.
        ASSERT_TRUE(command.render.frames) << c.args[0];
        EXPECT_EQ(framesOf(*command.render.frames), c.frames) << c.args[0];
    }
}
