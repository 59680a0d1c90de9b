// Naming a failed write's cause when it ran out of room, from errno or, where
// the writer lost it, from the file and its device.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>

#include "renderer/files/write_room.h"
#include "tests/support/renderer.h"

using namespace vantorelle;

TEST(cliWriteRoom, TheCauseIsNamedFromErrnoOrTheFileSizeLimit) {
    clitest::ScratchDir dir;
    const auto file = dir / "part.png";
    clitest::writeFile(file, std::string(100, 'x'));
    EXPECT_EQ(roomProblem(file, ENOSPC), "no space left on the device");
    EXPECT_EQ(roomProblem(file, EDQUOT), "the disk quota is used up");
    EXPECT_EQ(roomProblem(file, 0), "");  // room to spare: the writer's own words stand
    EXPECT_EQ(roomProblem(file, EACCES), "");

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    limit.rlim_cur = 100;  // the file has reached it
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::string lost = roomProblem(file, 0), efbig = roomProblem(file, EFBIG);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(lost, "the file size limit (ulimit -f) of 100 bytes was reached");
    EXPECT_EQ(efbig, lost);
}
