#include "talv/rfkill/rfkill_device.h"
#include "talv/common/file_linux.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rfkill {
namespace {

// Every kernel serves, and takes, the first version of the record: 8 bytes.
constexpr std::size_t kRecordSize = 8;
static_assert(sizeof(rfkill_event) == kRecordSize);

/// More records than any device serves: whatever goes on beyond them is not an rfkill device.
constexpr std::size_t kMaxRecords = 4096;

bool Fail(std::string *error, const std::string &path, const char *what, int cause) {
  *error = talv::FileError(path, what, cause);
  if (cause == EACCES || cause == EPERM)
    *error += " (switching radios needs root or the desktop's device access)";
  return false;
}

bool Malformed(std::string *error, const std::string &path, const char *what) {
  *error = path + ": " + what;
  return false;
}

/// Opens the device without blocking; only a character device (the kernel's) or a regular file
/// standing in for it is used. Returns -1 with errno set, or with the reason in `error`.
int OpenDevice(const std::string &path, int flags, const char *what, std::string *error) {
  const int fd = talv::OpenFile(path.c_str(), flags | O_NONBLOCK);
  if (fd < 0) {
    const int cause = errno;
    Fail(error, path, what, cause);
    errno = cause;
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !(S_ISCHR(status.st_mode) || S_ISREG(status.st_mode))) {
    Malformed(error, path, "not a character device or a regular file");
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

} // namespace

std::string DevicePath() {
  const char *device = std::getenv("TALV_RFKILL_DEVICE");
  return device != nullptr && *device != '\0' ? device : "/dev/rfkill";
}

bool ReadDevices(const std::string &path, DeviceSet *devices, std::string *error) {
  const int fd = OpenDevice(path, O_RDONLY, "cannot open", error);
  if (fd < 0)
    return errno == ENOENT;

  // The kernel queues one ADD record per device on open; a file ends instead.
  bool ok = true;
  for (std::size_t records = 0;; ++records) {
    if (records == kMaxRecords) {
      ok = Malformed(error, path, "too many records for an rfkill device");
      break;
    }
    rfkill_event record;
    const ssize_t got = read(fd, &record, kRecordSize);
    if (got == 0 || (got < 0 && errno == EAGAIN))
      break;
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      ok = Fail(error, path, "cannot read", errno);
      break;
    }
    if (static_cast<std::size_t>(got) != kRecordSize) {
      ok = Malformed(error, path, "short read: not a whole rfkill record");
      break;
    }
    if (!devices->Apply(record)) {
      ok = Malformed(error, path, "unexpected rfkill record");
      break;
    }
  }
  close(fd);
  return ok;
}

bool WriteRecords(const std::string &path, const rfkill_event *records, std::size_t count,
                  std::string *error) {
  if (count == 0)
    return true;
  // O_APPEND lets a file stand in for the device; the device ignores it.
  const int fd = OpenDevice(path, O_WRONLY | O_APPEND, "cannot open for writing", error);
  if (fd < 0)
    return false;
  bool ok = true;
  for (std::size_t i = 0; i < count && ok; ++i) {
    ssize_t written;
    do
      written = write(fd, &records[i], kRecordSize);
    while (written < 0 && errno == EINTR);
    if (written < 0)
      ok = Fail(error, path, "cannot write", errno);
    else if (static_cast<std::size_t>(written) != kRecordSize)
      ok = Malformed(error, path, "short write");
  }
  close(fd);
  return ok;
}

} // namespace rfkill
