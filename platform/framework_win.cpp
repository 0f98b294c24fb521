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

/// The console event that came while interruptions were held: 0 for none, else 1 + its type.
volatile LONG g_heldEvent = 0;

BOOL WINAPI HoldConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
    return FALSE; // closing the console or logging off: the system's way
  InterlockedCompareExchange(&g_heldEvent, static_cast<LONG>(type) + 1, 0);
  return TRUE;
}

bool g_holding = false;

} // namespace

bool InitializeFramework(const char *, std::string *) {
  // Add "no critical-error dialog" and "no open-file-error box" to the mode found, so that a
  // missing or broken TALV.dll comes back as an error instead of a system dialog.
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  RestrictLibrarySearch();

  SetTitleFrom(ExecutablePath());
  return true;
}

std::string_view ApplicationTitle() { return g_title; }

void LowerCase(char *text, std::size_t length) {
  // Character by character in the ANSI code page: a double-byte character is lower-cased as a
  // unit and its trail byte never on its own. A character whose small form would take another
  // number of bytes, or has none in the code page, stays as it is.
  for (std::size_t i = 0; i < length;) {
    const int width = IsLeadByte(text[i]) && i + 1 < length ? 2 : 1;
    wchar_t wide[2];
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text + i, width, wide, 2) == 1) {
      CharLowerBuffW(wide, 1);
      char small[2];
      BOOL lossy = FALSE;
      if (WideCharToMultiByte(CP_ACP, 0, wide, 1, small, sizeof small, nullptr, &lossy) == width &&
          !lossy)
        std::memcpy(text + i, small, static_cast<std::size_t>(width));
    }
    i += static_cast<std::size_t>(width);
  }
}

bool IsLeadByte(char byte) { return IsDBCSLeadByte(static_cast<BYTE>(byte)) != 0; }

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

void HoldInterruptions() { g_holding = SetConsoleCtrlHandler(HoldConsoleEvent, TRUE) != 0; }

void ActOnHeldInterruptions() {
  if (!g_holding)
    return;
  g_holding = false;
  SetConsoleCtrlHandler(HoldConsoleEvent, FALSE);
  // As the system's own handler ends a process on Ctrl+C or Ctrl+Break.
  if (InterlockedCompareExchange(&g_heldEvent, 0, 0) != 0)
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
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
