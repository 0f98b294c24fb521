#include "talv/rfkill/rfkill_device.h"
#include "talv/common/file_linux.h"
#include "talv/common/privileged_run.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace rfkill {
namespace {

// Every kernel serves, and takes, the first version of the record: 8 bytes.
constexpr std::size_t kRecordSize = 8;
static_assert(sizeof(rfkill_event) == kRecordSize);

/// More records than any device serves: whatever goes on beyond them is not an rfkill device.
constexpr std::size_t kMaxRecords = 4096;

// Always returns false, so callers can write `ok = Fail(...)`. Permission errors get a hint about
// what switching radios needs.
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

/// Fail, for an open: -1, with errno kept as `cause`.
int Failed(std::string *error, const std::string &path, const char *what, int cause) {
  Fail(error, path, what, cause);
  // Building the message may change errno; restoring it keeps the ENOENT that ReadDevices tests.
  errno = cause;
  return -1;
}

const char *StandInType(mode_t type) { return type == S_IFIFO ? "a FIFO" : "a regular file"; }

} // namespace

std::string DevicePath() {
  const char *device = std::getenv("TALV_RFKILL_DEVICE");
  return device != nullptr && *device != '\0' ? device : kDevice;
}

std::string StandInRefusal(const std::string &path) {
  if (path == kDevice || !talv::PrivilegedRun())
    return {};
  return std::string("TALV_RFKILL_DEVICE is set: a run as root or with privileges uses ") +
         kDevice + " alone; unset the variable";
}

int OpenDevice(const std::string &path, int flags, mode_t standIn, const char *what,
               std::string *error) {
  // Without O_NONBLOCK, a read with no record queued would wait. With it, the read fails with
  // EAGAIN, which ReadDevices takes as the end.
  flags |= O_NONBLOCK;
  struct stat status;
  int fd = -1;
  if (path == kDevice) {
    fd = talv::OpenFile(path.c_str(), flags);
    if (fd < 0)
      return Failed(error, path, what, errno);
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
      close(fd);
      Malformed(error, path, "not a character device");
      // EINVAL keeps a wrong node from reading as a missing one (ENOENT), which ReadDevices would
      // accept as no radios.
      errno = EINVAL;
      return -1;
    }
    return fd;
  }
  // O_PATH with O_NOFOLLOW holds what the name itself is without opening it for I/O. A symbolic
  // link is held as the link, so its S_IFLNK type fails the check below.
  const int held = talv::OpenFile(path.c_str(), O_PATH | O_NOFOLLOW);
  if (held < 0)
    return Failed(error, path, what, errno);
  if (fstat(held, &status) != 0 || (status.st_mode & S_IFMT) != standIn) {
    close(held);
    Malformed(
        error, path,
        (std::string("not ") + StandInType(standIn) + ", which alone stands in for " + kDevice)
            .c_str());
    errno = EINVAL;
    return -1;
  }
  fd = talv::ReopenHeld(held, path, flags, status);
  // Saved before close, which may overwrite errno.
  const int cause = errno;
  close(held);
  return fd >= 0 ? fd : Failed(error, path, what, cause);
}

bool ReadDevices(const std::string &path, DeviceSet *devices, std::string *error) {
  const int fd = OpenDevice(path, O_RDONLY, S_IFREG, "cannot open", error);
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
  const int fd = OpenDevice(path, O_WRONLY | O_APPEND, S_IFREG, "cannot open for writing", error);
  if (fd < 0)
    return false;
  bool ok = true;
  // Stops at the first failure; the records before it have already been written.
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
