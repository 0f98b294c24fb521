// Runs Velmira.exe as a real Windows process for the end-to-end tests: its standard output and
// error, its exit status and, under a debugger of the tests' own, its debugger output.
#pragma once

#include <string>
#include <vector>
#include <windows.h>

/// The text `name` (such as "FileVersion") of the version resource of the file at `path`, in
/// U.S. English; empty when there is none.
std::string VersionText(const std::string &path, const char *name);
/// The file version of the resource's fixed part, "major.minor.patch"; empty without one.
std::string FixedFileVersion(const std::string &path);
/// The sizes in pixels (width) of the images in the icon resource `id` of the file at `path`,
/// as its icon directory lists them; empty when it has no such icon.
std::vector<int> IconSizes(const std::string &path, int id);

/// The exit status Finish gives a process that did not end by itself within a minute.
constexpr DWORD kStillRunning = 0xDEADu;

struct WinResult {
  std::string standardOutput;
  std::string standardError;
  DWORD exitStatus = 0;
  std::vector<std::string> debugOutput;
};

/// How a process is started beyond its command line.
struct WinStartOptions {
  std::string workingDirectory; // empty: the test's own
  bool debug = false;           // under a debugger that Finish drives
  /// "station\\desktop" the process runs on; empty: the test's own.
  std::wstring desktop;
  std::string standardErrorFile; // empty: a pipe, read by Finish
  bool standardOutputReaderGone = false;
  /// Standard output a pipe that is full before the process starts, and never read until
  /// Finish.
  bool standardOutputFull = false;
  DWORD creationFlags = 0; // CREATE_NEW_PROCESS_GROUP, say
};

/// A started process whose output pipes are read once it ends.
class WinProcess {
public:
  /// Starts `commandLine` in `workingDirectory` (empty: the test's own). With `debug`, the
  /// process runs under a debugger that Finish drives.
  WinProcess(const std::string &commandLine, const std::string &workingDirectory, bool debug);
  /// The same with a command line in UTF-16, as Windows keeps it.
  WinProcess(const std::wstring &commandLine, const std::string &workingDirectory, bool debug);
  WinProcess(const std::string &commandLine, const WinStartOptions &options);
  WinProcess(const std::wstring &commandLine, const WinStartOptions &options);
  ~WinProcess();
  WinProcess(const WinProcess &) = delete;
  WinProcess &operator=(const WinProcess &) = delete;

  /// Bytes written to standard output so far and not yet read.
  DWORD PendingOutput() const;
  /// True when the process ends within `milliseconds` (not for a debugged process).
  bool Ends(DWORD milliseconds) const;
  /// Waits for the end of the process (driving the debugger) and collects what it wrote.
  WinResult Finish();
  /// Ends the process as Task Manager or taskkill /f would, with `status`.
  void Kill(DWORD status) const;
  DWORD Id() const { return m_process.dwProcessId; }

private:
  PROCESS_INFORMATION m_process = {};
  HANDLE m_output = nullptr;
  HANDLE m_error = nullptr;
  bool m_debug;
};

/// `text` in the ANSI code page, as UTF-16.
std::wstring Widen(const std::string &text);

/// A Unix path as Wine sees it (drive Z:); Windows paths pass unchanged.
std::string WindowsPath(const std::string &path);

/// A new directory under the temporary folder, removed with its files at the end.
class WinTemporaryDirectory {
public:
  WinTemporaryDirectory();
  ~WinTemporaryDirectory();
  WinTemporaryDirectory(const WinTemporaryDirectory &) = delete;
  WinTemporaryDirectory &operator=(const WinTemporaryDirectory &) = delete;
  const std::string &path() const { return m_path; }
  std::string operator/(const std::string &name) const { return m_path + "\\" + name; }

private:
  std::string m_path;
};

std::string ReadWholeFile(const std::string &path);

/// Gives the file or folder at `path` the DACL `dacl`, in SDDL ("D:P(A;;FA;;;WD)"), in place of
/// the one it has; "USER" in it stands for the SID of the user that the test runs as. Wine keeps
/// no DACL: it sets the mode from it and reads it back from the mode (SYSTEM, the owner, and
/// Everyone for others). Returns the system's code.
DWORD SetPermissions(const std::string &path, std::wstring dacl);
