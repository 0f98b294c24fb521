// VelmiraCompanion.exe: shows every radio change in the notification area
// (companion/windows/notify_win.h); with --autostart on or off, starts with the user's session
// from then on, or no longer.
#include "companion/windows/autostart_win.h"
#include "companion/windows/notify_win.h"
#include "platform/dynamic_library_win.h"
#include "platform/platform.h"

#include <cwchar>
#include <string>
#include <windows.h>

namespace {

constexpr char kUsage[] = "usage: VelmiraCompanion.exe [--autostart on|off]";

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
  if (argc == 1) {
    // A TALV.dll that others may change would run in this session at every change: refused
    // once, at the start, rather than read through.
    const std::string untrusted =
        platform::UntrustedLibraryFound(platform::SystemLibraryLoader(), L"TALV.dll");
    if (!untrusted.empty()) {
      platform::WriteErrorLine(untrusted);
      return 1;
    }
    return companion::NotifyUntilSessionEnds();
  }
  const bool on = argc == 3 && std::wcscmp(argv[2], L"on") == 0;
  const bool off = argc == 3 && std::wcscmp(argv[2], L"off") == 0;
  if (std::wcscmp(argv[1], L"--autostart") != 0 || !(on || off)) {
    platform::WriteErrorLine(kUsage);
    return 2;
  }
  if (!companion::SetAutostart(on, &error)) {
    platform::WriteErrorLine(error);
    return 1;
  }
  return 0;
}
