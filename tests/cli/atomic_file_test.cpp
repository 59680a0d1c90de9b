// The atomic file: the target is the earlier file or the whole new one, and
// no temporary stays behind, whichever way the write ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/atomic_file.h"
#include "support.h"

using namespace vantorelle;

TEST(cliAtomicFile, UnfinishedWriteLeavesTheTargetAsItWas) {
    clitest::ScratchDir dir;
    const auto target = dir / "out.png";
    clitest::writeFile(target, "previous");
    for (const bool discardedExplicitly : {true, false}) {
        SCOPED_TRACE(discardedExplicitly ? "discarded" : "abandoned");
        {
            AtomicFile file(target);
            // Beside the target, of its type by name, and no name of its own twice.
            EXPECT_EQ(file.temporary().parent_path(), target.parent_path());
            EXPECT_EQ(file.temporary().extension(), ".png");
            EXPECT_NE(file.temporary(), target);
            EXPECT_NE(AtomicFile(target).temporary(), file.temporary());
            clitest::writeFile(file.temporary(), "half of a new");
            ASSERT_TRUE(std::filesystem::exists(file.temporary()));
            if (discardedExplicitly) file.discard();
        }
        EXPECT_EQ(clitest::readFile(target), "previous");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.png"});
    }
}

TEST(cliAtomicFile, CommitReplacesTheTargetOrLeavesItAsItWas) {
    clitest::ScratchDir dir;
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "over an earlier file" : "a new file");
        const auto target = dir / "out.tif";
        std::filesystem::remove(target);
        if (existed) clitest::writeFile(target, "previous");
        AtomicFile file(target);
        clitest::writeFile(file.temporary(), "the new file");
        EXPECT_EQ(file.sync(), "");
        EXPECT_EQ(file.commit(), "");
        EXPECT_EQ(clitest::readFile(target), "the new file");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.tif"});
    }

    // A rename that fails (a folder is in the way) reports why, removes the
    // temporary and leaves the folder alone.
    const auto blocked = dir / "blocked.exr";
    std::filesystem::create_directories(blocked / "inside");
    AtomicFile file(blocked);
    clitest::writeFile(file.temporary(), "the new file");
    EXPECT_NE(file.commit(), "");
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"blocked.exr", "out.tif"}));
}

TEST(cliAtomicFile, TemporariesInProgressAreRemovedOnAForcedExit) {
    clitest::ScratchDir dir;
    const auto target = dir / "out.exr";
    clitest::writeFile(target, "previous");
    AtomicFile file(target);
    clitest::writeFile(file.temporary(), "half of a new");
    removeTemporaryFiles();
    EXPECT_FALSE(std::filesystem::exists(file.temporary()));
    EXPECT_NE(file.sync(), "");  // nothing left to flush
    EXPECT_NE(file.commit(), "");
    EXPECT_EQ(clitest::readFile(target), "previous");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.exr"});
}

// A library that ends the process itself in the middle of a write (the JPEG
// library calls exit()): the temporary goes, and the user is told.
TEST(cliAtomicFile, TemporaryIsRemovedWhenTheProcessEndsMidWrite) {
    // The child is started afresh (a forked one would wait at exit for the
    // threads of loaded libraries, which it does not have) and runs this test
    // from its start: it finds the parent's target in the environment instead
    // of making a folder of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const char kTargetVariable[] = "VANT_TEST_UNFINISHED_TARGET";
    std::optional<clitest::ScratchDir> dir;
    if (!std::getenv(kTargetVariable)) {
        dir.emplace();
        clitest::writeFile(*dir / "out.jpg", "previous");
        ::setenv(kTargetVariable, (*dir / "out.jpg").c_str(), 1);
    }
    const std::filesystem::path target = std::getenv(kTargetVariable);
    EXPECT_EXIT(
        {
            AtomicFile file(target);
            clitest::writeFile(file.temporary(), "half of a new");
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "vantorelle: error: writing stopped; removed the unfinished file '.*out\\.jpg");
    ::unsetenv(kTargetVariable);
    ASSERT_TRUE(dir);
    EXPECT_EQ(clitest::readFile(target), "previous");
    EXPECT_EQ(dir->names(), std::vector<std::string>{"out.jpg"});
}
