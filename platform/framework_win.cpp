// The application framework on Windows: error mode, title, the ANSI code page's case rules,
// the debugger output, the message box and held console interruptions.
#include "platform/ansi_text_win.h"
#include "platform/dynamic_library_win.h"
#include "platform/output_error.h"
#include "platform/platform.h"
#include "platform/system_error_win.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <windows.h>

namespace platform {
namespace {

std::string g_title = "Velmira";

/// The executable's full path in UTF-16, however long.
std::wstring ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768)
      return std::wstring();
    path.resize(path.size() * 2);
  }
}

/// The file name of `path` without folder and extension, found by characters, so that the
/// second byte of a double-byte character is never taken for a backslash.
void SetTitleFrom(const std::wstring &path) {
  const std::size_t slash = path.find_last_of(L"\\/:");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (const std::size_t dot = name.rfind(L'.'); dot != std::wstring::npos && dot != 0)
    name.resize(dot);
  if (!name.empty())
    g_title = ExactAnsiText(name.c_str());
}

/// True when the process's window station is the one shown on a screen. A service, a task
/// that runs whether or not a user is logged on, or an agent in the system's context has one
/// that nobody sees, where a message box would wait for ever.
bool SomebodyCanSeeWindows() {
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  const HWINSTA station = GetProcessWindowStation();
  return station != nullptr &&
         GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

constexpr char kSecondInterruption[] =
    "interrupted again while a switch was held: ending at once; a radio may be left unswitched "
    "and the companion untold";

/// The console event that came while interruptions were held: 0 for none, else 1 + its type.
volatile LONG g_heldEvent = 0;
/// Set when the hold ends: a handler that holds a close, logoff or shutdown waits for it.
HANDLE g_holdEnded = nullptr;
bool g_holding = false;

struct PendingWrite {
  HANDLE file;
  std::string text;
};

DWORD WINAPI WriteOnItsOwn(void *data) {
  const auto *write = static_cast<const PendingWrite *>(data);
  DWORD written = 0;
  WriteFile(write->file, write->text.data(), static_cast<DWORD>(write->text.size()), &written,
            nullptr);
  return 0;
}

/// Writes `text` (line breaks as the C run time's text mode writes them) to the standard
/// handle `which` as far as it takes it within a moment: on a thread of its own, which the end
/// of the process ends if a pipe nobody reads holds it.
void WriteWithoutWaiting(DWORD which, std::string_view text) {
  const HANDLE file = GetStdHandle(which);
  if (file == nullptr || file == INVALID_HANDLE_VALUE || text.empty())
    return;
  auto *write = new PendingWrite{file, std::string()}; // left to the thread that may never end
  for (const char c : text) {
    if (c == '\n')
      write->text += '\r';
    write->text += c;
  }
  if (HANDLE thread = CreateThread(nullptr, 0, WriteOnItsOwn, write, 0, nullptr)) {
    WaitForSingleObject(thread, 200);
    CloseHandle(thread);
  }
}

/// Ends the process as the system ends it on Ctrl+C, without the C run time's exit, which
/// would wait for output that nobody reads.
[[noreturn]] void EndByConsoleEvent() {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT)); // not reached
}

BOOL WINAPI HoldConsoleEvent(DWORD type) {
  if (InterlockedCompareExchange(&g_heldEvent, static_cast<LONG>(type) + 1, 0) != 0) {
    WriteWithoutWaiting(STD_ERROR_HANDLE, ErrorLineText(kSecondInterruption));
    EndByConsoleEvent();
  }
  // The system ends the process when a handler of a close, logoff or shutdown returns, or when
  // its time is up: holding one is waiting here until the hold ends and ends the process.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && g_holdEnded != nullptr)
    WaitForSingleObject(g_holdEnded, INFINITE);
  return TRUE;
}

} // namespace

bool InitializeFramework(const char *, std::string *) {
  // Add "no critical-error dialog", "no open-file-error box" and "no crash dialog" to the mode
  // found, so that a missing or broken TALV.dll comes back as an error instead of a system
  // dialog; a crash ends the process at once, with its line and the exception's code.
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
  EndAtCrashes();
  RestrictLibrarySearch();

  SetTitleFrom(ExecutablePath());
  return true;
}

std::string_view ApplicationTitle() { return g_title; }

void LowerCase(char *text, std::size_t length) { LowerCaseAnsi(text, length); }

bool IsLeadByte(char byte) { return IsDBCSLeadByte(static_cast<BYTE>(byte)) != 0; }

bool TextIsUtf8() { return GetACP() == CP_UTF8; }

void DebugOutput(const char *text) { OutputDebugStringA(text); }

void ShowErrorBox(const char *text, std::string_view detail) {
  // The reason is on standard error before any box, whether or not the box is ever closed.
  if (!detail.empty())
    WriteErrorLine(detail);
  if (SomebodyCanSeeWindows())
    MessageBoxA(nullptr, text, g_title.c_str(), MB_OK | MB_ICONEXCLAMATION);
  else
    WriteErrorLine(text);
}

void HoldInterruptions() {
  if (g_holding)
    return;
  if (g_holdEnded == nullptr)
    g_holdEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_holding = SetConsoleCtrlHandler(HoldConsoleEvent, TRUE) != 0;
}

void ReleaseInterruptions(std::string_view output, const std::vector<std::string> &errorLines) {
  if (!g_holding)
    return;
  g_holding = false;
  SetConsoleCtrlHandler(HoldConsoleEvent, FALSE);
  if (InterlockedCompareExchange(&g_heldEvent, 0, 0) == 0)
    return;
  // The run ends now, as it was asked to: nothing may wait for a reader that does not read.
  WriteWithoutWaiting(STD_OUTPUT_HANDLE, output);
  for (const std::string &line : errorLines)
    WriteWithoutWaiting(STD_ERROR_HANDLE, ErrorLineText(line));
  if (g_holdEnded != nullptr)
    SetEvent(g_holdEnded);
  EndByConsoleEvent();
}

void ClearOutputError() {
  errno = 0;
  _doserrno = 0;
}

std::string OutputErrorText() {
  // The C run time turns many system errors into EINVAL; the system's own code says more.
  const unsigned long code = _doserrno;
  if (code != 0)
    return SystemErrorText(code);
  const int cause = errno;
  return cause != 0 ? std::strerror(cause) : "write error";
}

} // namespace platform
