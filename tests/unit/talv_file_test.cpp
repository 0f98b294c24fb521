#include "talv/common/file_linux.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a host that started with its standard descriptors closed, a library's own file never takes
// one of them.
TEST(TalvFileTest, NeverOpensOnAStandardDescriptor) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int fd = 0; fd <= 2; ++fd)
      close(fd);
    const int fd = talv::OpenFile("/dev/null", O_RDONLY);
    const bool closedStill = fcntl(0, F_GETFD) == -1;
    _exit(fd > 2 && closedStill && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TalvFileTest, DescribesAFailureWithItsPath) {
  EXPECT_EQ(talv::FileError("/dev/x", "cannot open", ENOENT),
            "/dev/x: cannot open: No such file or directory");
}

} // namespace
