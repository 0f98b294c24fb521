// Standard output and standard error through the C library; the same on every platform.
#include "platform/output_error.h"
#include "platform/platform.h"
#include "shared/visible_text.h"

#include <cstdio>

namespace platform {
namespace {

/// Why standard output first failed; a stream in error says no more after that.
std::string g_outputFailure;

/// Taken at once, before anything else can change the cause.
void NoteOutputFailure() {
  if (g_outputFailure.empty())
    g_outputFailure = OutputErrorText();
}

} // namespace

void WriteStandardOutput(std::string_view text) {
  ClearOutputError();
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    NoteOutputFailure();
}

bool FlushStandardOutput(std::string *error) {
  ClearOutputError();
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    NoteOutputFailure();
  if (g_outputFailure.empty())
    return true;
  if (error != nullptr)
    *error = g_outputFailure;
  return false;
}

std::string ErrorLineText(std::string_view line) {
  // The title comes from the program's own path, the line often holds a file's name or a
  // message from elsewhere: neither may speak to a terminal.
  const bool utf8 = TextIsUtf8();
  std::string text = shared::VisibleText(ApplicationTitle(), IsLeadByte, utf8);
  text.append(": ").append(shared::VisibleText(line, IsLeadByte, utf8)).append("\n");
  return text;
}

void WriteErrorLine(std::string_view line) {
  const std::string text = ErrorLineText(line);
  std::fwrite(text.data(), 1, text.size(), stderr);
  // Out at once, before anything that may wait (a message box) or end the process.
  std::fflush(stderr);
}

} // namespace platform
