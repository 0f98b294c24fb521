#include "companion/notify_win.h"
#include "companion/change_rules.h"
#include "companion/radio_report.h"
#include "companion/radio_watch_win.h"
#include "companion/tray_icon_win.h"
#include "platform/platform.h"
#include "platform/system_error_win.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <windows.h>

namespace companion {
namespace {

constexpr wchar_t kWindowClassW[] = L"VelmiraClass";
constexpr wchar_t kEventNameW[] = L"VelmiraNotifyEvent";
constexpr UINT kRadiosListed = WM_APP + 1;
constexpr UINT kRadioChanged = WM_APP + 2;
constexpr UINT kTrayMouse = WM_APP + 3;
constexpr UINT kExitCommand = 1;
constexpr char kVelmiraAlone[] = "; only Velmira.exe's own switches will be shown";

/// Everything the window's messages reach.
struct Notifier {
  UINT taskbarCreated = 0;
  std::optional<TrayIcon> tray;
  std::unique_ptr<RadioWatch> watch;
  bool firstList = true;
  PendingChange change;
  Shown shown;
};

Notifier *g_notifier = nullptr;

/// Reads the radios through TALV.dll. A library that cannot be bound is said on standard error,
/// in Velmira.exe's words, but never in a box: nobody may be there to close it.
RadioState ReadState() {
  RadioState radios = ReadRadios(false);
  if (radios.kind == RadioState::Kind::Unreadable) {
    std::size_t start = 0;
    for (std::size_t end; (end = radios.reason.find('\n', start)) != std::string::npos;
         start = end + 1)
      platform::WriteErrorLine(radios.reason.substr(start, end - start));
    platform::WriteErrorLine(radios.reason.substr(start));
  }
  return radios;
}

void ShowChange(Notifier &notifier) {
  if (TakeForShowing(notifier.change, ReadState(), NowMs(), notifier.shown))
    notifier.tray->Show(DescribeShown(notifier.shown), true);
  notifier.change = {};
}

/// What the radios read as at the start: the tooltip, and what a change is compared with.
void ShowStart(Notifier &notifier) {
  notifier.shown.radios = ReadState();
  notifier.tray->Show(DescribeShown(notifier.shown), false);
  std::puts("ready");
  std::fflush(stdout);
  RecordShown("ready");
}

void TakeRadioList(Notifier &notifier) {
  std::string error;
  if (!notifier.watch->TakeList(&error))
    platform::WriteErrorLine(error);
  if (notifier.firstList) {
    // Read once every radio is watched, so that no change falls between the two.
    notifier.firstList = false;
    ShowStart(notifier);
    return;
  }
  // A radio that came or went may change what the radios read as.
  notifier.change.Event(NowMs());
}

/// The icon's menu: Exit, the one way to end the companion by hand.
void ShowMenu(HWND window) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr)
    return;
  AppendMenuW(menu, MF_STRING, kExitCommand, L"Exit Velmira notifications");
  POINT at;
  GetCursorPos(&at);
  SetForegroundWindow(window); // else the menu stays open after a click elsewhere
  const UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x,
                                     at.y, 0, window, nullptr);
  DestroyMenu(menu);
  if (chosen == kExitCommand)
    DestroyWindow(window);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Notifier *notifier = g_notifier;
  if (notifier == nullptr)
    return DefWindowProcW(window, message, wParam, lParam);
  if (message == notifier->taskbarCreated && message != 0) {
    notifier->tray->Add(); // Explorer has restarted with an empty notification area
    return 0;
  }
  switch (message) {
  case kRadioChanged:
    notifier->change.Event(NowMs());
    return 0;
  case kRadiosListed:
    if (notifier->watch)
      TakeRadioList(*notifier);
    return 0;
  case WM_DEVICECHANGE:
    if (notifier->watch)
      notifier->watch->Relist();
    return TRUE;
  case kTrayMouse:
    if (LOWORD(lParam) == WM_RBUTTONUP || LOWORD(lParam) == WM_CONTEXTMENU)
      ShowMenu(window);
    return 0;
  case WM_QUERYENDSESSION:
    return TRUE;
  case WM_ENDSESSION:
    // The session ends: Windows may end the process once this returns, so it is cleaned up now.
    if (wParam != FALSE)
      DestroyWindow(window);
    return 0;
  case WM_DESTROY:
    notifier->tray->Remove();
    notifier->watch.reset();
    PostQuitMessage(0);
    return 0;
  default:
    return DefWindowProcW(window, message, wParam, lParam);
  }
}

/// The hidden top-level window that Velmira.exe finds by its class (FindWindow sees no
/// message-only window), and that hears of devices, Explorer's restart and the session's end.
HWND MakeWindow(std::string *error) {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClassW;
  HWND window = nullptr;
  if (RegisterClassExW(&windowClass) != 0)
    window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClassW, L"Velmira notifications", WS_POPUP, 0,
                             0, 0, 0, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr)
    *error = "cannot make the window of class VelmiraClass: " +
             platform::SystemErrorText(GetLastError());
  return window;
}

/// Waits for Velmira.exe's signal, the window's messages and the end of a settle window, never
/// longer than the next thing due, and without any timer when nothing is due.
int Serve(HANDLE event, Notifier &notifier) {
  for (;;) {
    DWORD timeoutMs = INFINITE;
    if (const std::int64_t due = notifier.change.DueMs(); due >= 0)
      timeoutMs = static_cast<DWORD>(std::max<std::int64_t>(0, due - NowMs()));
    const DWORD woken = MsgWaitForMultipleObjects(1, &event, FALSE, timeoutMs, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0) {
      notifier.change.signalled = true;
    } else if (woken == WAIT_OBJECT_0 + 1) {
      for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
        if (message.message == WM_QUIT)
          return static_cast<int>(message.wParam);
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    } else if (woken == WAIT_FAILED) {
      platform::WriteErrorLine("cannot wait for Velmira.exe: " +
                               platform::SystemErrorText(GetLastError()));
      return 2;
    }
    if (notifier.change.pending() && notifier.change.DueMs() <= NowMs())
      ShowChange(notifier);
  }
}

} // namespace

int NotifyUntilSessionEnds() {
  // The event first: creating it is what makes this the session's one companion.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kEventNameW);
  if (event == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    platform::WriteErrorLine(event != nullptr ? "another companion is running: it holds the event "
                                                "VelmiraNotifyEvent"
                                              : "cannot create the event VelmiraNotifyEvent: " +
                                                    platform::SystemErrorText(GetLastError()));
    return 2;
  }
  if (FindWindowW(kWindowClassW, nullptr) != nullptr) {
    platform::WriteErrorLine("another companion is running: it holds the window class "
                             "VelmiraClass");
    return 2;
  }
  Notifier notifier;
  g_notifier = &notifier;
  std::string error;
  const HWND window = MakeWindow(&error);
  if (window == nullptr) {
    platform::WriteErrorLine(error);
    return 2;
  }
  notifier.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  notifier.tray.emplace(window, kTrayMouse);

  notifier.watch = RadioWatch::Start(window, kRadiosListed, kRadioChanged, &error);
  if (!notifier.watch) {
    platform::WriteErrorLine(error + kVelmiraAlone);
    ShowStart(notifier);
  } // else once the radios are watched
  const int status = Serve(event, notifier);
  g_notifier = nullptr;
  return status;
}

} // namespace companion
