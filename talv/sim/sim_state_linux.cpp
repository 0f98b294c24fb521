// The simulator's state file on Linux, locked with flock.
//
// The default file lives in a folder of the user's own: XDG_RUNTIME_DIR, or a folder in the
// temporary directory that is created for the user alone and checked on every use. Whatever
// the path, what the name holds is looked at before it is opened, without following a final
// symbolic link: only a regular file of the user's own is opened, and a missing one is
// created anew, never through anything that stands in its place.
//
// A privileged run (root, or ids that differ) takes no place from its environment, which may
// be another user's: TALV_SIM_STATE is refused, and XDG_RUNTIME_DIR and TMPDIR are passed over
// as the C library passes TMPDIR over for such a run.
#include "shared/file_trust_posix.h"
#include "talv/common/file_linux.h"
#include "talv/common/privileged_run.h"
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

/// Opens the state file for `flags` (O_RDONLY or O_RDWR), once the name is seen to hold a
/// regular file of the user's own; `create` makes a missing one, as a new file. Returns -1 with
/// the reason in `error`, or -1 with an empty `error` when the file does not exist and is not
/// to be created.
int OpenState(const std::string &path, int flags, bool create, std::string *error) {
  error->clear();
  const int held = talv::OpenFile(path.c_str(), O_PATH | O_NOFOLLOW);
  if (held < 0) {
    const int cause = errno;
    if (cause != ENOENT) {
      Fail(error, path, "cannot open", cause);
    } else if (create) {
      // O_EXCL: only a new file; whatever appeared there meanwhile is refused, not opened.
      const int fd =
          talv::OpenFile(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600);
      if (fd >= 0)
        return fd;
      Fail(error, path, "cannot open", errno);
    }
    return -1;
  }
  struct stat status;
  bool usable = fstat(held, &status) == 0 || Fail(error, path, "cannot examine", errno);
  if (usable && S_ISLNK(status.st_mode))
    usable = Refuse(error, path, "is a symbolic link, not the state file");
  else if (usable && !S_ISREG(status.st_mode))
    usable = Refuse(error, path, "is not a regular file");
  if (usable && !shared::IsUsersOwn(status.st_uid))
    usable = Refuse(error, path, "belongs to another user");
  int fd = -1;
  if (usable && (fd = talv::ReopenHeld(held, path, flags | O_NONBLOCK, status)) < 0)
    Fail(error, path, "cannot open", errno);
  close(held);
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
  const bool privileged = talv::PrivilegedRun();
  if (const char *state = Variable("TALV_SIM_STATE")) {
    if (privileged) {
      *error = "TALV_SIM_STATE is set: a run as root or with privileges keeps the simulator's "
               "state in a folder of its own alone; unset the variable";
      return false;
    }
    *path = state;
    return true;
  }
  if (const char *runtime = privileged ? nullptr : FolderVariable("XDG_RUNTIME_DIR")) {
    *path = std::string(runtime) + "/talv-sim.state";
    return true;
  }
  const char *temporary = privileged ? nullptr : FolderVariable("TMPDIR");
  const std::string folder = std::string(temporary != nullptr ? temporary : "/tmp") + "/talv-sim-" +
                             std::to_string(geteuid());
  if (!shared::PrivateFolder(folder, shared::FolderUse::Create, shared::FolderPrivacy::NoWriters,
                             error))
    return false;
  *path = folder + "/state";
  return true;
}

bool ReadState(const std::string &path, std::uint8_t *status, std::string *error) {
  const int fd = OpenState(path, O_RDONLY, false, error);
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
  const int fd = OpenState(path, O_RDWR, true, error);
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
