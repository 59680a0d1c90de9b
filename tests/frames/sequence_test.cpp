// Frame-number fields in file names and finding a sequence's frames on disk.
#include <gtest/gtest.h>

#include "renderer/frames/sequence.h"
#include "tests/support/renderer.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;

// Padding is a minimum width, so 123456 in a four-digit field keeps all its digits. A lone #
// stands for four digits, but in a run of two or more each # is one digit: shot.#.exr gives 0012
// for frame 12 and shot.##.png gives 03 for frame 3.
TEST(cliSequence, PatternsNameEachFrame) {
    struct Case { const char* pattern; int frame; const char* file; };
    const std::vector<Case> cases = {
        {"shot.####.exr", 12, "shot.0012.exr"},   {"shot.####.exr", 123456, "shot.123456.exr"},
        {"shot.@.png", 7, "shot.7.png"},          {"shot.@.png", 12, "shot.12.png"},
        {"shot.@@@.png", 7, "shot.007.png"},      {"shot.%04d.tif", 3, "shot.0003.tif"},
        {"shot.%d.tif", 42, "shot.42.tif"},       {"shot_%06d.jpg", 5, "shot_000005.jpg"},
        {"dir#1/shot.#.png", 9, "dir#1/shot.0009.png"},  // only the file name holds a field
        {"####", 1, "0001"},                      {"shot.#.exr", 12, "shot.0012.exr"},
        {"shot.##.png", 3, "shot.03.png"},
    };
    for (const auto& c : cases) {
        const FramePattern p = parseFramePattern(c.pattern, "INPUT");
        EXPECT_TRUE(p.isSequence) << c.pattern;
        EXPECT_EQ(p.fileFor(c.frame), c.file) << c.pattern;
    }
    // Without a field in the file name the pattern is a still, and every frame number gives the
    // same unchanged name. A percent sign that starts no number field is ordinary text.
    for (const char* still : {"plain.png", "100%.png", "dir#1/x.png", "a%s.png"}) {
        const FramePattern p = parseFramePattern(still, "INPUT");
        EXPECT_FALSE(p.isSequence) << still;
        EXPECT_EQ(p.fileFor(5), still);
    }
    // A second field is refused even when the two are written in different styles, as is a
    // malformed number field such as %0xd.
    for (const char* bad : {"a.#.#.png", "a.%04d.%d.png", "a.%0xd.png", "a.@_%d.png"})
        EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { parseFramePattern(bad, "INPUT"); }),
                             std::string("INPUT: '") + bad + "' has "));
}

// Four places match 0003, 0007 and 0010 only. If 12 or 00011 were let in, the last frame would be
// 12 or 11 instead of 10.
TEST(cliSequence, FramesOnDiskMatchThePaddingOnly) {
    clitest::ScratchDir dir;
    for (const char* name : {"s.0003.png", "s.0010.png", "s.0007.png", "s.12.png", "s.00011.png", "t.0001.png",
                             "s.0002.exr", "s.abcd.png"})
        clitest::writeFile(dir / name, "x");
    const auto found = findFramesOnDisk(parseFramePattern((dir / "s.####.png").string(), "INPUT"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, 3);
    EXPECT_EQ(found->last, 10);
    // No matching file gives an empty result, not a range of zero length.
    EXPECT_FALSE(findFramesOnDisk(parseFramePattern((dir / "none.####.png").string(), "INPUT")));
    const auto one = findFramesOnDisk(parseFramePattern((dir / "s.@@.png").string(), "INPUT"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->first, 12);
    EXPECT_EQ(one->last, 12);
}

TEST(cliSequence, NamesThatExistOrNeedNoNumberAreTakenAsTheyAre) {
    clitest::ScratchDir dir;
    clitest::writeFile(dir / "logo@2x.png", "x");
    std::filesystem::create_symlink(dir / "nowhere.png", dir / "gone@2x.png");  // read as it is: the error names it
    struct Case {
        std::string name;
        bool literalNames, sequence;
    };
    const Case inputs[] = {{(dir / "logo@2x.png").string(), false, false},
                           {(dir / "gone@2x.png").string(), false, false},
                           {(dir / "s.@@.png").string(), false, true},
                           {(dir / "s.@@.png").string(), true, false}};
    for (const auto& c : inputs) {
        const FramePattern p = inputPattern(c.name, c.literalNames);
        EXPECT_EQ(p.isSequence, c.sequence) << c.name;
        // A sequence has to put the number into the name, s.@@.png becoming s.03.png, while a name
        // taken literally comes back unchanged.
        EXPECT_EQ(p.fileFor(3) == c.name, !c.sequence) << c.name;
    }
    // For outputs the field is read only with the second argument true and the third false.
    // Otherwise the name is kept as it is, so even two fields pass without a refusal.
    EXPECT_TRUE(outputPattern("o.@.png", true, false).isSequence);
    EXPECT_EQ(outputPattern("me@host.png", false, false).fileFor(1), "me@host.png");
    EXPECT_EQ(outputPattern("me@host.png", true, true).fileFor(1), "me@host.png");
    EXPECT_EQ(outputPattern("a.#.#.png", false, false).fileFor(1), "a.#.#.png");
    EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { outputPattern("a.#.#.png", true, false); }),
                         "-o: 'a.#.#.png' has more than one frame-number field"));
}
