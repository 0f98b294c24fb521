// Standard output and standard error through the C library; the same on every platform.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

/// Why standard output first failed; a stream in error says no more after that.
std::string g_outputFailure;

void NoteOutputFailure(int cause) {
  if (g_outputFailure.empty())
    g_outputFailure = cause != 0 ? std::strerror(cause) : "write error";
}

} // namespace

void WriteStandardOutput(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    NoteOutputFailure(errno);
}

bool FlushStandardOutput(std::string *error) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    NoteOutputFailure(errno); // taken at once: anything called later may change errno
  if (g_outputFailure.empty())
    return true;
  if (error != nullptr)
    *error = g_outputFailure;
  return false;
}

void WriteErrorLine(std::string_view line) {
  const std::string_view title = ApplicationTitle();
  std::string text;
  text.reserve(title.size() + line.size() + 3);
  text.append(title).append(": ").append(line).append("\n");
  std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace platform
