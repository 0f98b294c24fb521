// Runs programs as real processes for the end-to-end tests (POSIX).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessOptions {
  /// Variables to set; an empty optional removes the variable.
  std::map<std::string, std::optional<std::string>> environment;
  std::string workingDirectory;   // empty: the test's own
  std::string standardOutputFile; // empty: captured
  /// Standard output as a pipe whose reader has gone, or no standard output at all.
  bool standardOutputReaderGone = false;
  /// For a BackgroundProcess: its standard output pipe full from the start, read by nobody
  /// until the test reads it.
  bool standardOutputFull = false;
  /// For a BackgroundProcess: a file that receives standard error; empty: the test's own.
  std::string standardErrorFile;
  bool standardOutputClosed = false;
  /// RLIMIT_FSIZE for the program, in bytes; -1: the test's own.
  long fileSizeLimit = -1;
  /// RLIMIT_NOFILE for the program, which then starts with the standard descriptors alone: one
  /// more than the highest descriptor it may open; -1: the test's own, and its descriptors.
  long openFileLimit = -1;
  /// For a BackgroundProcess: RLIMIT_NPROC for the program, the processes and threads its user
  /// may have; -1: the test's own. Binds only where the program runs as a user other than root.
  long processLimit = -1;
  /// Runs the program as this user id (its group id the same, no supplementary groups); -1:
  /// as the test's own user. Needs root.
  int userId = -1;
};

struct ProcessResult {
  std::string standardOutput;
  std::string standardError;
  int exitStatus = -1; // the exit status, or 128 + the signal that ended the process
};

/// Runs `program` with `arguments` and waits for it.
ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &arguments,
                         const ProcessOptions &options = {});

/// A program left running in the background, its standard output read line by line.
class BackgroundProcess {
public:
  /// Honours the environment, the user id, standardOutputFull and standardErrorFile of
  /// `options`. The process starts with the signals that end a process acting as they do by
  /// default, whatever the tests inherited, and leaves no core file.
  BackgroundProcess(const std::string &program, const std::vector<std::string> &arguments,
                    const ProcessOptions &options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess &) = delete;
  BackgroundProcess &operator=(const BackgroundProcess &) = delete;

  /// The next line of standard output without its line break, or nothing after `timeoutMs`
  /// (on an idle machine: scaled to this one, see test_time.h).
  std::optional<std::string> ReadLine(int timeoutMs);
  /// Sends `signal` to the process.
  void Signal(int signal);
  /// Waits for the process to end and returns its exit status.
  int Wait();
  /// The exit status if the process ends within `timeoutMs` (scaled as for ReadLine); otherwise
  /// nothing, and it runs on.
  std::optional<int> WaitFor(int timeoutMs);

private:
  int m_pid = -1;
  int m_output = -1;
  std::string m_pending;
};

/// A new, empty directory that is removed with the object.
class TemporaryDirectory {
public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory &) = delete;
  TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
  const std::string &path() const { return m_path; }
  std::string operator/(const std::string &name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

void CopyFile(const std::string &from, const std::string &to);
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);
bool FileExists(const std::string &path);

/// Gives `path` the access ACL `text` (as setfacl writes it: "u::rw-,u:4242:rw-,g::r--,m::rw-,
/// o::r--"). Returns false where the file system keeps no ACLs.
bool SetAccessAcl(const std::string &path, const char *text);

/// In a child process: becomes the user `userId` (see ProcessOptions::userId). Returns false
/// when the system refused.
bool BecomeUser(int userId);
