// A TALV.dll for the tests: appends one line per request to the file named by TALV_RECORDER_LOG
// and answers reads from TALV_RECORDER_READS.
//
//   TALV_RECORDER_READS   comma-separated hex bytes answered to the reads in turn, the last one
//                         repeating; "-" leaves the output untouched. Default: 1f.
//   TALV_RECORDER_RESULTS    comma-separated decimal results returned to the requests in turn,
//                            the last one repeating. Default: 0.
//   TALV_RECORDER_CONVENTION what TALVResultConvention returns: 1 declares that 0 means answered
//                            and anything else refused. Default: 0, results that mean nothing.
//   TALV_RECORDER_WRITE_DELAY_MS each write waits this many milliseconds before it is answered,
//                            as a slow library's would. Default: 0.
//   TALV_RECORDER_WRITE_WAIT (POSIX) the first write waits, once it is logged, until it has opened
//                            the FIFO of this name and read one byte from it; a call that returns
//                            EINTR meanwhile is logged as "interrupted open" or "interrupted read"
//                            and made again.
//   TALV_RECORDER_CRASH      when set, the first write crashes (writes through a null pointer)
//                            once it is logged.
//   TALV_RECORDER_STANDARD_FDS when set, the first request also logs what the host's descriptors 0
//                            to 2 are: "fds <target> <target> <target>" ("closed" for none).
//
// Log lines: "<code> in=<input bytes> out=<buf|null>/<output length>", e.g. "b0 in=bb out=buf/1"
// and "b1 in=bb1d out=null/0".
#include "talv/hardware_request.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

int g_reads = 0;

int g_requests = 0;

/// Entry number `index` of the comma-separated list in `variable` (or `fallback`), the last one
/// repeating.
const char *ScriptEntry(const char *variable, const char *fallback, int index) {
  const char *entry = std::getenv(variable);
  if (entry == nullptr || *entry == '\0')
    entry = fallback;
  for (int i = 0; i < index; ++i) {
    const char *comma = std::strchr(entry, ',');
    if (comma == nullptr)
      break;
    entry = comma + 1;
  }
  return entry;
}

/// The answer to read number `index`: a byte, or -1 for none.
int ReadAnswer(int index) {
  const char *entry = ScriptEntry("TALV_RECORDER_READS", "1f", index);
  if (*entry == '-')
    return -1;
  return static_cast<int>(std::strtoul(entry, nullptr, 16) & 0xFF);
}

/// "fds <target> <target> <target>": what the host's standard descriptors are.
std::string StandardDescriptors() {
#if !defined(__linux__)
  return "fds unknown\n"; // only Linux tells, through /proc
#else
  std::string line = "fds";
  for (int fd = 0; fd <= 2; ++fd) {
    char target[256];
    const ssize_t length =
        readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    line += ' ';
    line += length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "closed";
  }
  return line + "\n";
#endif
}

#if !defined(_WIN32)
/// Appends `line` to the log, if there is one.
void Note(const char *line) {
  const char *logPath = std::getenv("TALV_RECORDER_LOG");
  if (logPath == nullptr)
    return;
  if (FILE *log = std::fopen(logPath, "a")) {
    std::fputs(line, log);
    std::fclose(log);
  }
}
#endif

void Record(const HardwareRequest &request) {
  const char *logPath = std::getenv("TALV_RECORDER_LOG");
  if (logPath == nullptr)
    return;
  // Taken before the log is opened, which would otherwise fill a closed descriptor itself.
  const std::string descriptors =
      g_requests == 0 && std::getenv("TALV_RECORDER_STANDARD_FDS") != nullptr
          ? StandardDescriptors()
          : "";
  char line[256];
  int length = std::snprintf(line, sizeof line, "%02x in=", request.functionCode);
  const auto *input = static_cast<const unsigned char *>(request.pInput);
  for (std::uint32_t i = 0; input != nullptr && i < request.inputLength && i < 16; ++i)
    length += std::snprintf(line + length, sizeof line - length, "%02x", input[i]);
  std::snprintf(line + length, sizeof line - length, " out=%s/%u\n",
                request.pOutput != nullptr ? "buf" : "null",
                static_cast<unsigned>(request.outputLength));
  if (FILE *log = std::fopen(logPath, "a")) {
    std::fputs(descriptors.c_str(), log);
    std::fputs(line, log);
    std::fclose(log);
  }
}

/// Waits as long as TALV_RECORDER_WRITE_DELAY_MS asks.
void DelayWrite() {
  const char *delay = std::getenv("TALV_RECORDER_WRITE_DELAY_MS");
  const long milliseconds = delay != nullptr ? std::strtol(delay, nullptr, 10) : 0;
  if (milliseconds <= 0)
    return;
#if defined(_WIN32)
  Sleep(static_cast<DWORD>(milliseconds));
#else
  timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
#endif
}

/// Waits for TALV_RECORDER_WRITE_WAIT's byte, at the first write only.
void AwaitWriteRelease() {
#if !defined(_WIN32)
  static bool waited = false;
  const char *fifo = std::getenv("TALV_RECORDER_WRITE_WAIT");
  if (waited || fifo == nullptr)
    return;
  waited = true;
  int fd = -1;
  while ((fd = open(fifo, O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR)
    Note("interrupted open\n");
  char byte = 0;
  while (fd >= 0 && read(fd, &byte, 1) < 0 && errno == EINTR)
    Note("interrupted read\n");
  if (fd >= 0)
    close(fd);
#endif
}

} // namespace

extern "C" TALV_EXPORT int TALV_CALL TALVEvaluate(HardwareRequest request) {
  Record(request);
  if (request.functionCode == TALV_WRITE_STATUS) {
    DelayWrite();
    AwaitWriteRelease();
    if (std::getenv("TALV_RECORDER_CRASH") != nullptr) {
      volatile int *nowhere = nullptr;
      *nowhere = 1; // NOLINT(clang-analyzer-core.NullDereference): the crash asked for
    }
  }
  if (request.functionCode == TALV_READ_STATUS && request.pOutput != nullptr &&
      request.outputLength >= 1) {
    const int answer = ReadAnswer(g_reads++);
    if (answer >= 0)
      *static_cast<unsigned char *>(request.pOutput) = static_cast<unsigned char>(answer);
  }
  return std::atoi(ScriptEntry("TALV_RECORDER_RESULTS", "0", g_requests++));
}

extern "C" TALV_EXPORT int TALV_CALL TALVResultConvention(void) {
  const char *convention = std::getenv("TALV_RECORDER_CONVENTION");
  return convention != nullptr ? std::atoi(convention) : 0;
}
