// The atomic file: the target is the earlier file or the whole new one, and
// no temporary stays behind, whichever way the write ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "renderer/files/atomic_file.h"
#include "renderer/base/errors.h"
#include "tests/support/renderer.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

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

namespace {

namespace fs = std::filesystem;

struct stat statOf(const fs::path& p) {
    struct stat s {};
    EXPECT_EQ(::stat(p.c_str(), &s), 0) << p;
    return s;
}

// Writes `bytes` to `target` through an AtomicFile, as the image writer does.
void replaceThrough(const fs::path& target, const std::string& bytes) {
    AtomicFile file(target);
    ASSERT_EQ(file.create(), "");
    clitest::writeFile(file.temporary(), bytes);
    ASSERT_EQ(file.sync(), "");
    ASSERT_EQ(file.commit(), "");
}

// A process number that no process has: a child's, once it has ended.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

// Replacing a file keeps who may read it: its mode, and its owner and group
// where the process may set them (root may; the test then gives the file to
// another user).
TEST(cliAtomicFile, ReplacedFileKeepsItsModeOwnerAndGroup) {
    clitest::ScratchDir dir;
    const bool root = ::geteuid() == 0;
    const uid_t otherUser = 65534;  // nobody
    const gid_t otherGroup = 65534;
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;
    };
    const std::vector<Case> cases = {
        {"private.png", 0600, false}, {"group.exr", 0640, false},  {"read-only.tif", 0444, false},
        {"open.png", 0666, false},    {"script.jpg", 0750, false}, {"theirs.exr", 0640, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && !root) continue;  // only root may give a file away
        const auto target = dir / c.name;
        clitest::writeFile(target, "previous");
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(target.c_str(), otherUser, otherGroup), 0);
        }
        replaceThrough(target, "the new file");
        EXPECT_EQ(clitest::readFile(target), "the new file");
        const struct stat s = statOf(target);
        EXPECT_EQ(s.st_mode & 07777, c.mode);
        EXPECT_EQ(s.st_uid, c.otherOwner ? otherUser : ::geteuid());
        EXPECT_EQ(s.st_gid, c.otherOwner ? otherGroup : ::getegid());
    }

    // While it is written, the new content is this user's alone.
    {
        const auto target = dir / "private.png";
        AtomicFile file(target);
        ASSERT_EQ(file.create(), "");
        EXPECT_EQ(statOf(file.temporary()).st_mode & 07777, 0600);
    }

    // A new file gets the mode the umask leaves of 0666, as other tools' do.
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        const mode_t saved = ::umask(mask);
        const auto target = dir / "new.png";
        fs::remove(target);
        replaceThrough(target, "a new file");
        ::umask(saved);
        EXPECT_EQ(statOf(target).st_mode & 07777, 0666 & ~mask);
    }
}

// A target that is a symbolic link (or a chain of them) stays one: the file
// it ends at is replaced, atomically, by a temporary beside that file.
TEST(cliAtomicFile, WritesThroughSymbolicLinks) {
    clitest::ScratchDir dir;
    fs::create_directories(dir / "renders");
    clitest::writeFile(dir / "renders" / "shot.exr", "previous");
    ASSERT_EQ(::chmod((dir / "renders" / "shot.exr").c_str(), 0640), 0);
    fs::create_symlink("renders/shot.exr", dir / "latest.exr");   // relative to the link's folder
    fs::create_symlink(dir / "latest.exr", dir / "current.exr");  // a link to the link
    fs::create_symlink("renders/new.exr", dir / "dangling.exr");  // ends at a file not there yet

    for (const char* link : {"latest.exr", "current.exr"}) {
        SCOPED_TRACE(link);
        AtomicFile file(dir / link);
        EXPECT_EQ(file.temporary().parent_path(), dir / "renders");
        clitest::writeFile(file.temporary(), std::string("through ") + link);
        ASSERT_EQ(file.commit(), "");
        EXPECT_TRUE(fs::is_symlink(dir / link));
        EXPECT_EQ(clitest::readFile(dir / "renders" / "shot.exr"), std::string("through ") + link);
        EXPECT_EQ(statOf(dir / "renders" / "shot.exr").st_mode & 07777, 0640);
    }
    replaceThrough(dir / "dangling.exr", "a new file");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.exr"));
    EXPECT_EQ(clitest::readFile(dir / "renders" / "new.exr"), "a new file");

    EXPECT_EQ(dir.names(), (std::vector<std::string>{"current.exr", "dangling.exr", "latest.exr", "renders"}));
    std::vector<std::string> rendered;
    for (const auto& e : fs::directory_iterator(dir / "renders")) rendered.push_back(e.path().filename().string());
    std::sort(rendered.begin(), rendered.end());
    EXPECT_EQ(rendered, (std::vector<std::string>{"new.exr", "shot.exr"}));

    // Links that lead round in a circle are refused, and nothing is written.
    fs::create_symlink("loop-b.exr", dir / "loop-a.exr");
    fs::create_symlink("loop-a.exr", dir / "loop-b.exr");
    EXPECT_TRUE(mentions(refusalOf<Failure>([&] { AtomicFile(dir / "loop-a.exr"); }),
                         "cannot write '" + (dir / "loop-a.exr").string() + "'"));
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a.exr"));
}

// Temporaries that a killed run left beside a target go when the same target
// is written again; only names of this pattern, only for that target, only
// of processes that no longer run.
TEST(cliAtomicFile, StaleTemporariesOfTheTargetAreRemoved) {
    clitest::ScratchDir dir;
    const std::string ended = std::to_string(endedProcess());
    const std::string running = std::to_string(::getppid());
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {".out.exr." + ended + "-0.tmp.exr", true},
        {".out.exr." + ended + "-12.tmp.exr", true},
        {".out.exr." + running + "-0.tmp.exr", false},  // its writer still runs
        // This process's number, but not one of its temporaries: an earlier
        // process of that number (another boot, another container) left it.
        {".out.exr." + std::to_string(::getpid()) + "-999999.tmp.exr", true},
        {".other.exr." + ended + "-0.tmp.exr", false},    // another target's
        {".out.exr.notes.tmp.exr", false},                // not a process number
        {".out.exr." + ended + "-0.tmp.exr.bak", false},  // not the pattern's end
        {"out.exr." + ended + "-0.tmp.exr", false},       // not hidden
        {".out.exr." + ended + ".tmp.exr", false},        // no counter
    };
    clitest::writeFile(dir / "out.exr", "previous");
    for (const auto& c : cases) clitest::writeFile(dir / c.name, "left behind");
    replaceThrough(dir / "out.exr", "the new file");
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_EQ(clitest::readFile(dir / "out.exr"), "the new file");
}
