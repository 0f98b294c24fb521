// VelmiraCompanion.exe: shows every radio change in the notification area
// (companion/windows/notify_win.h); with --autostart on or off, starts with the user's session
// from then on, or no longer.
#include "companion/windows/autostart_win.h"
#include "companion/windows/notify_win.h"
#include "companion/windows/stop_report_win.h"
#include "platform/dynamic_library_win.h"
#include "platform/library_trust_win.h"
#include "platform/platform.h"
#include "platform/system_error_win.h"

#include <cwchar>
#include <string>
#include <windows.h>

namespace {

constexpr char kUsage[] = "usage: VelmiraCompanion.exe [--autostart on|off]";

/// Why this program must not start with every session from where it lies, as its line: somebody
/// but SYSTEM, the Administrators, TrustedInstaller and the user may change it, its folder, a
/// library beside it or the TALV.dll it would load; empty when nobody may.
std::string UntrustedAutostart() {
  std::wstring path(32768, L'\0'); // the longest path Windows has
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size())
    return "cannot find this program's path: " + platform::SystemErrorText(GetLastError());
  path.resize(length);
  const std::string reason = platform::UntrustedLibrary(L"VelmiraCompanion.exe", path, L"");
  return !reason.empty()
             ? reason
             : platform::UntrustedLibraryFound(platform::SystemLibraryLoader(), L"TALV.dll");
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  std::string error;
  if (!platform::InitializeFramework("VelmiraCompanion.exe", &error)) {
    platform::WriteErrorLine(error);
    return 2;
  }
  // Nobody waits at a crash dialog for a program without a window: a crash (in TALV.dll, say)
  // ends it at once.
  SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
  // Started at logon, it has no standard error: a crash is told to the event log too.
  platform::NoteCrashesWith(companion::ReportCrash);
  if (argc == 1) {
    // A TALV.dll that others may change would run in this session at every change: refused
    // once, at the start, rather than read through.
    const std::string untrusted =
        platform::UntrustedLibraryFound(platform::SystemLibraryLoader(), L"TALV.dll");
    if (!untrusted.empty()) {
      companion::ReportStop(untrusted);
      return 1;
    }
    // Restart Manager, which closes it before an update replaces its files, starts it again
    // after.
    RegisterApplicationRestart(L"", RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
    return companion::NotifyUntilSessionEnds();
  }
  const bool on = argc == 3 && std::wcscmp(argv[2], L"on") == 0;
  const bool off = argc == 3 && std::wcscmp(argv[2], L"off") == 0;
  if (std::wcscmp(argv[1], L"--autostart") != 0 || !(on || off)) {
    platform::WriteErrorLine(kUsage);
    return 2;
  }
  // Every logon would run what others may replace: refused before anything is written.
  if (const std::string untrusted = on ? UntrustedAutostart() : std::string(); !untrusted.empty()) {
    platform::WriteErrorLine(untrusted);
    return 1;
  }
  if (!companion::SetAutostart(on, &error)) {
    platform::WriteErrorLine(error);
    return 1;
  }
  return 0;
}
