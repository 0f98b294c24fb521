/*
 * Starts test programs with fork and execve, merging the test's environment with overrides and
 * applying descriptor, limit and user changes in the child before the exec. RunProcess pipes both
 * standard streams, reads them together with poll until both close, then reaps the child.
 * BackgroundProcess keeps only standard output and hands it out a line at a time, buffering
 * partial reads in m_pending. Child exit codes 125, 126 and 127 mark a refused user switch, a
 * failed preparation and a failed exec.
 */
#include "tests/support/process.h"
#include "tests/support/test_time.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each inherited entry is split at its first '=' and entries without one are dropped; then an
// override with a value replaces, and an empty one removes. The map leaves the result sorted by
// name.
std::vector<std::string> MergedEnvironment(const ProcessOptions &options) {
  std::map<std::string, std::string> merged;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos)
      merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto &[name, value] : options.environment) {
    if (value)
      merged[name] = *value;
    else
      merged.erase(name);
  }
  std::vector<std::string> result;
  result.reserve(merged.size());
  for (const auto &[name, value] : merged) {
    std::string entry = name;
    entry.append("=").append(value);
    result.push_back(std::move(entry));
  }
  return result;
}

// The pointers point into `texts`, which must outlive them and stay unresized; the trailing null
// ends the array as execve requires.
std::vector<char *> Pointers(std::vector<std::string> &texts) {
  std::vector<char *> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string &text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void Check(bool ok, const char *what) {
  if (!ok)
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// A process ended by SIGTERM (15) gives 143; any other status gives -1.
int DecodeStatus(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

/// Forks and execs `program`; in the child, `prepare` runs first.
template <typename Prepare>
int Spawn(const std::string &program, const std::vector<std::string> &arguments,
          std::vector<std::string> environment, int userId, Prepare prepare) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char *> argvPointers = Pointers(argv);
  std::vector<char *> envPointers = Pointers(environment);
  const pid_t pid = fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    // `prepare` runs before BecomeUser, so the files it opens and the limits it sets are done with
    // the test's own rights.
    prepare();
    if (!BecomeUser(userId))
      _exit(125);
    execve(program.c_str(), argvPointers.data(), envPointers.data());
    _exit(127);
  }
  return pid;
}

} // namespace

ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &arguments,
                         const ProcessOptions &options) {
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the program; dup2 onto 1 and 2 gives copies without that
  // flag.
  Check(pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
  const int pid = Spawn(program, arguments, MergedEnvironment(options), options.userId, [&] {
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
      _exit(126);
    int stdoutFd = out[1];
    if (!options.standardOutputFile.empty())
      stdoutFd = open(options.standardOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.standardOutputReaderGone) {
      int gone[2];
      if (pipe(gone) != 0)
        _exit(126);
      // With its read end closed at once, this pipe has no reader, so the program's first write to
      // standard output meets SIGPIPE or EPIPE.
      close(gone[0]);
      stdoutFd = gone[1];
    }
    dup2(stdoutFd, 1);
    dup2(err[1], 2);
    if (options.fileSizeLimit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                            static_cast<rlim_t>(options.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        _exit(126);
    }
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    if (options.openFileLimit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(options.openFileLimit),
                            static_cast<rlim_t>(options.openFileLimit)};
      // Only the standard descriptors count: none that this process leaves open is inherited.
      if (close_range(STDERR_FILENO + 1, ~0U, 0) != 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
        _exit(126);
    }
    // Closing descriptor 1 last lets the program start without standard output, after the
    // redirections above have used it.
    if (options.standardOutputClosed)
      close(1);
    // As a shell starts a program: a write to a pipe without reader raises SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
  });
  // The parent's write ends must close, or the reads below would never see end of file.
  close(out[1]);
  close(err[1]);

  ProcessResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.standardOutput, &result.standardError};
  int open = 2;
  // Both pipes are drained together until each gives end of file or an error, so neither can fill
  // and stall the child; poll skips a descriptor set to -1.
  while (open > 0) {
    if (poll(fds, 2, -1) < 0 && errno == EINTR)
      continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitStatus = DecodeStatus(status);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::string &program,
                                     const std::vector<std::string> &arguments,
                                     const ProcessOptions &options) {
  int out[2];
  Check(pipe2(out, O_CLOEXEC) == 0, "pipe");
  m_pid = Spawn(program, arguments, MergedEnvironment(options), options.userId, [&] {
    if (options.standardOutputFull) {
      // Filled without waiting, then left blocking as a program's standard output is.
      const int flags = fcntl(out[1], F_GETFL);
      fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
      const char block[4096] = {};
      while (write(out[1], block, sizeof block) > 0 || errno == EINTR) {
      }
      while (write(out[1], block, 1) > 0) {
      }
      fcntl(out[1], F_SETFL, flags);
    }
    dup2(out[1], 1);
    if (!options.standardErrorFile.empty()) {
      const int error = open(options.standardErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (error < 0)
        _exit(126);
      dup2(error, 2);
    }
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (options.processLimit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(options.processLimit),
                            static_cast<rlim_t>(options.processLimit)};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0)
        _exit(126);
    }
    sigset_t interruptions;
    sigemptyset(&interruptions);
    // Ignored signals and the blocked mask survive fork and execve, so each of these is reset to
    // its default action and unblocked here.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
      std::signal(signal, SIG_DFL);
      sigaddset(&interruptions, signal);
    }
    sigprocmask(SIG_UNBLOCK, &interruptions, nullptr);
  });
  close(out[1]);
  m_output = out[0];
}

BackgroundProcess::~BackgroundProcess() {
  if (m_pid > 0) {
    // SIGTERM and then a blocking wait, so no child is left running or unreaped when the object
    // goes.
    kill(m_pid, SIGTERM);
    Wait();
  }
  if (m_output >= 0)
    close(m_output);
}

std::optional<std::string> BackgroundProcess::ReadLine(int timeoutMs) {
  for (;;) {
    // A complete line already buffered is returned before any read; its break is dropped and the
    // rest stays for the next call.
    if (const std::size_t end = m_pending.find('\n'); end != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return line;
    }
    pollfd ready = {m_output, POLLIN, 0};
    // A timeout, a poll error, end of file and a read error all give nothing; text after the last
    // line break stays buffered.
    if (poll(&ready, 1, Scaled(timeoutMs)) <= 0)
      return std::nullopt;
    char buffer[256];
    const ssize_t got = read(m_output, buffer, sizeof buffer);
    if (got <= 0)
      return std::nullopt;
    m_pending.append(buffer, static_cast<std::size_t>(got));
  }
}

void BackgroundProcess::Signal(int signal) { kill(m_pid, signal); }

std::optional<int> BackgroundProcess::WaitFor(int timeoutMs) {
  // Checks every 10 ms without blocking: with a time factor of 2, a 500 ms limit ends once waited
  // reaches 1000, after 101 checks.
  for (int waited = 0;; waited += 10) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return DecodeStatus(status);
    }
    if (waited >= Scaled(timeoutMs))
      return std::nullopt;
    usleep(10000);
  }
}

int BackgroundProcess::Wait() {
  int status = 0;
  waitpid(m_pid, &status, 0);
  // With m_pid cleared, the destructor neither signals nor waits again.
  m_pid = -1;
  return DecodeStatus(status);
}

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmira-test-XXXXXX").string();
  Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

void CopyFile(const std::string &from, const std::string &to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

std::string ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool FileExists(const std::string &path) { return std::filesystem::exists(path); }

bool SetAccessAcl(const std::string &path, const char *text) {
  acl_t acl = acl_from_text(text);
  Check(acl != nullptr, "acl_from_text");
  const int result = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
  // errno is saved before acl_free can change it.
  const int cause = errno;
  acl_free(acl);
  // ENOTSUP means the file system keeps no ACLs, which the caller may skip over; any other failure
  // throws.
  if (result != 0 && cause == ENOTSUP)
    return false;
  Check(result == 0, "acl_set_file");
  return true;
}

bool BecomeUser(int userId) {
  if (userId < 0)
    return true;
  const auto id = static_cast<uid_t>(userId);
  // Groups are set before the user id, since once setresuid gives up root the process may no
  // longer change its groups.
  return setgroups(0, nullptr) == 0 && setresgid(id, id, id) == 0 && setresuid(id, id, id) == 0;
}
