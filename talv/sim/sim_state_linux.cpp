// The simulator's state file on Linux, locked with flock.
//
// The default file lives in a folder of the user's own: XDG_RUNTIME_DIR, or a folder in the
// temporary directory that is created for the user alone and checked on every use. Whatever
// the path, the file is opened without following a final symbolic link and without blocking,
// and only a regular file of the user's own is used.
#include "shared/file_trust_posix.h"
#include "talv/common/file_linux.h"
#include "talv/sim/sim_state.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sim {
namespace {

/// How long a request waits for a lock that another process holds.
constexpr auto kLockPatience = std::chrono::seconds(2);

bool Fail(std::string *error, const std::string &path, const char *what, int cause) {
  *error = talv::FileError(path, what, cause);
  return false;
}

bool Refuse(std::string *error, const std::string &path, const char *reason) {
  *error = path + ": " + reason;
  return false;
}

const char *Variable(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

/// A folder that `name` names by its absolute path; a relative one is ignored, as for any
/// program that follows these variables.
const char *FolderVariable(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

/// Opens the state file with `flags`; anything but a regular file of the user's own is
/// refused. Returns -1 with the reason in `error`, or -1 with an empty `error` when the file
/// does not exist and `flags` does not create it.
int OpenState(const std::string &path, int flags, std::string *error) {
  const int fd = talv::OpenFile(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int cause = errno;
    if (cause == ENOENT && (flags & O_CREAT) == 0)
      error->clear();
    else if (cause == ELOOP)
      Refuse(error, path, "is a symbolic link, not the state file");
    else
      Fail(error, path, "cannot open", cause);
    return -1;
  }
  struct stat status;
  bool usable = fstat(fd, &status) == 0 || Fail(error, path, "cannot examine", errno);
  if (usable && !S_ISREG(status.st_mode))
    usable = Refuse(error, path, "is not a regular file");
  if (usable && !shared::IsUsersOwn(status.st_uid))
    usable = Refuse(error, path, "belongs to another user");
  if (!usable) {
    close(fd);
    return -1;
  }
  return fd;
}

/// Takes the lock (`operation` LOCK_SH or LOCK_EX), waiting for it at most kLockPatience.
bool Lock(int fd, int operation, const std::string &path, std::string *error) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  while (flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR)
      continue;
    if (errno != EWOULDBLOCK)
      return Fail(error, path, "cannot lock", errno);
    if (std::chrono::steady_clock::now() >= deadline)
      return Refuse(error, path, "another process has held it locked for too long");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool ReadLocked(int fd, const std::string &path, std::uint8_t *status, std::string *error) {
  char text[kMaxStateText + 1];
  ssize_t length;
  do
    length = read(fd, text, sizeof text);
  while (length < 0 && errno == EINTR);
  if (length < 0)
    return Fail(error, path, "cannot read", errno);
  if (!ParseState(text, static_cast<std::size_t>(length), status))
    return Refuse(error, path, "not a status (two hex digits and a line break)");
  return true;
}

/// Replaces the file's text with `status`.
bool Rewrite(int fd, const std::string &path, std::uint8_t status, std::string *error) {
  const StateText state = FormatState(status);
  ssize_t written;
  do
    written = pwrite(fd, state.text, sizeof state.text, 0);
  while (written < 0 && errno == EINTR);
  if (written >= 0 && written != static_cast<ssize_t>(sizeof state.text)) {
    written = -1;
    errno = EIO;
  }
  if (written < 0 || ftruncate(fd, sizeof state.text) != 0)
    return Fail(error, path, "cannot write", errno);
  return true;
}

} // namespace

bool StatePath(std::string *path, std::string *error) {
  if (const char *state = Variable("TALV_SIM_STATE")) {
    *path = state;
    return true;
  }
  if (const char *runtime = FolderVariable("XDG_RUNTIME_DIR")) {
    *path = std::string(runtime) + "/talv-sim.state";
    return true;
  }
  const char *temporary = FolderVariable("TMPDIR");
  const std::string folder = std::string(temporary != nullptr ? temporary : "/tmp") + "/talv-sim-" +
                             std::to_string(geteuid());
  if (!shared::PrivateFolder(folder, shared::FolderUse::Create, shared::FolderPrivacy::NoWriters,
                             error))
    return false;
  *path = folder + "/state";
  return true;
}

bool ReadState(const std::string &path, std::uint8_t *status, std::string *error) {
  const int fd = OpenState(path, O_RDONLY, error);
  if (fd < 0) {
    if (!error->empty())
      return false;
    *status = kDefaultStatus;
    return true;
  }
  const bool read = Lock(fd, LOCK_SH, path, error) && ReadLocked(fd, path, status, error);
  close(fd); // drops the lock
  return read;
}

bool UpdateState(const std::string &path, std::uint8_t bits, std::uint8_t mask,
                 std::string *error) {
  const int fd = OpenState(path, O_RDWR | O_CREAT, error);
  if (fd < 0)
    return false;
  std::uint8_t status;
  const bool done =
      Lock(fd, LOCK_EX, path, error) && ReadLocked(fd, path, &status, error) &&
      Rewrite(fd, path, static_cast<std::uint8_t>((status & ~mask) | (bits & mask)), error);
  close(fd);
  return done;
}

} // namespace sim
