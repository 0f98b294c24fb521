// The simulator's state file on Windows, locked with LockFileEx.
#include "talv/sim/sim_state.h"

#include <cstdlib>
#include <string>
#include <windows.h>

namespace sim {
namespace {

/// How long a request waits for a lock that another process holds.
constexpr DWORD kLockPatienceMs = 2000;

// Lock timeouts arrive as ERROR_LOCK_VIOLATION from OpenLocked, so that code gets its own message;
// other codes are shown as numbers.
bool Fail(std::string *error, const std::string &path, const char *what, DWORD cause) {
  if (cause == ERROR_LOCK_VIOLATION)
    *error = path + ": another process has held it locked for too long";
  else
    *error = path + ": " + what + ": error " + std::to_string(cause);
  return false;
}

bool Invalid(std::string *error, const std::string &path) {
  *error = path + ": not a status (two hex digits and a line break)";
  return false;
}

/// Opens and locks the file, or returns INVALID_HANDLE_VALUE with the error in `cause`.
HANDLE OpenLocked(const std::string &path, DWORD access, DWORD disposition, DWORD *cause) {
  // Sharing lets other processes open the file meanwhile; only the lock below orders their
  // accesses.
  HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *cause = GetLastError();
    return file;
  }
  // Waits for a lock that another process holds at most kLockPatienceMs.
  const DWORD start = GetTickCount();
  for (;;) {
    OVERLAPPED whole = {};
    // Offset 0 with length MAXDWORD, MAXDWORD covers the whole file at any size; reads lock
    // exclusively too.
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole))
      return file;
    *cause = GetLastError();
    // Unsigned subtraction stays right across a GetTickCount wrap; any error but a held lock ends
    // the wait at once.
    if (*cause != ERROR_LOCK_VIOLATION || GetTickCount() - start >= kLockPatienceMs)
      break;
    Sleep(10);
  }
  CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

bool ReadLocked(HANDLE file, const std::string &path, std::uint8_t *status, std::string *error) {
  char text[kMaxStateText + 1];
  DWORD length = 0;
  // One byte past kMaxStateText is asked for, so a longer file reads 65 bytes and ParseState
  // refuses it.
  if (!ReadFile(file, text, sizeof text, &length, nullptr))
    return Fail(error, path, "cannot read", GetLastError());
  if (!ParseState(text, length, status))
    return Invalid(error, path);
  return true;
}

} // namespace

bool StatePath(std::string *path, std::string *error) {
  if (const char *explicitPath = std::getenv("TALV_SIM_STATE");
      explicitPath != nullptr && *explicitPath != '\0') {
    *path = explicitPath;
    return true;
  }
  char directory[MAX_PATH];
  // A length of at least the buffer's size means the path did not fit; the path given ends in a
  // backslash, so the name follows directly.
  const DWORD length = GetTempPathA(sizeof directory, directory);
  if (length == 0 || length >= sizeof directory) {
    *error = "the temporary folder's path is too long";
    return false;
  }
  *path = std::string(directory) + "talv-sim.state";
  return true;
}

bool ReadState(const std::string &path, std::uint8_t *status, std::string *error) {
  DWORD cause = 0;
  HANDLE file = OpenLocked(path, GENERIC_READ, OPEN_EXISTING, &cause);
  if (file == INVALID_HANDLE_VALUE) {
    // Only a missing file reads as the default; any other failure, a timed-out lock too, is
    // reported.
    if (cause != ERROR_FILE_NOT_FOUND)
      return Fail(error, path, "cannot open", cause);
    *status = kDefaultStatus;
    return true;
  }
  const bool read = ReadLocked(file, path, status, error);
  CloseHandle(file); // drops the lock
  return read;
}

bool UpdateState(const std::string &path, std::uint8_t bits, std::uint8_t mask,
                 std::string *error) {
  DWORD cause = 0;
  // OPEN_ALWAYS creates a missing file empty, which parses as kDefaultStatus: with bits 0 and mask
  // 0x04, 0x1F becomes 0x1B.
  HANDLE file = OpenLocked(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, &cause);
  if (file == INVALID_HANDLE_VALUE)
    return Fail(error, path, "cannot open", cause);
  std::uint8_t status;
  bool done = ReadLocked(file, path, &status, error);
  if (done) {
    const StateText state =
        FormatState(static_cast<std::uint8_t>((status & ~mask) | (bits & mask)));
    DWORD written = 0;
    // ReadLocked moved the file pointer, so writing restarts at 0; SetEndOfFile cuts longer former
    // text, such as a six-byte " 1f \r\n", to the three bytes written.
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !WriteFile(file, state.text, sizeof state.text, &written, nullptr) ||
        written != sizeof state.text || !SetEndOfFile(file))
      done = Fail(error, path, "cannot write", GetLastError());
  }
  CloseHandle(file);
  return done;
}

} // namespace sim
