#include "companion/windows/stop_report_win.h"
#include "companion/windows/fit_text_win.h"
#include "companion/windows/tray_icon_win.h"
#include "platform/platform.h"

#include <cstring>
#include <windows.h>

namespace companion {
namespace {

/// The event's identifier: the source has no message file, so the text is the event's one
/// insertion string.
constexpr DWORD kStoppedEvent = 1;
/// The most characters an insertion string may have, with its ending null.
constexpr std::size_t kLongestString = 31839;

/// Whether standard error goes anywhere: a console, a file or a pipe.
bool HasStandardError() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  return error != nullptr && error != INVALID_HANDLE_VALUE &&
         GetFileType(error) != FILE_TYPE_UNKNOWN;
}

/// Tells the Application event log that the companion stopped for `reason`.
void LogStop(const std::string &reason) {
  const std::string line = "VelmiraCompanion.exe stopped: " + reason;
  const std::wstring text = FitText(line, CP_ACP, kLongestString);
  HANDLE source = RegisterEventSourceW(nullptr, L"Velmira");
  if (source == nullptr)
    return;
  const wchar_t *strings[] = {text.c_str()};
  if (ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, kStoppedEvent, nullptr, 1, 0, strings, nullptr))
    RecordShown("event log: " + line);
  DeregisterEventSource(source);
}

} // namespace

void ReportStop(const std::string &reason) {
  platform::WriteErrorLine(reason);
  if (!HasStandardError())
    LogStop(reason);
}

void ReportCrash(const char *line) {
  if (HasStandardError())
    return;
  const char *reason = std::strstr(line, ": ");
  LogStop(reason != nullptr ? reason + 2 : line);
}

} // namespace companion
