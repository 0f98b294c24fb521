#include "talv/common/file_linux.h"

#include "shared/file_trust_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace talv {

int OpenFile(const char *path, int flags, mode_t mode) {
  const int fd = open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0 || fd > STDERR_FILENO)
    return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int cause = errno;
  close(fd);
  errno = cause;
  return moved;
}

std::string FileError(const std::string &path, const char *what, int cause) {
  return path + ": " + what + ": " + shared::SystemReason(cause);
}

} // namespace talv
