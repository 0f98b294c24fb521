/*
 * Opens files away from descriptors 0 to 2, reopens a held file through /proc or by a checked
 * path, and words file errors.
 */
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
  // A descriptor from 0 to 2 is copied to the lowest free one above 2, and errno from the copy
  // survives the close.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int cause = errno;
  close(fd);
  errno = cause;
  return moved;
}

int ReopenHeld(int held, const std::string &path, int flags, const struct stat &status) {
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(held);
  int fd = OpenFile(byDescriptor.c_str(), flags);
  // Falls back to the path only when the /proc name is missing because /proc itself is absent.
  if (fd >= 0 || errno != ENOENT || access("/proc/self/fd", F_OK) == 0)
    return fd;
  fd = OpenFile(path.c_str(), flags | O_NOFOLLOW);
  struct stat opened;
  // Device and inode must match the held file's.
  if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev ||
                  opened.st_ino != status.st_ino)) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

std::string FileError(const std::string &path, const char *what, int cause) {
  return path + ": " + what + ": " + shared::SystemReason(cause);
}

} // namespace talv
