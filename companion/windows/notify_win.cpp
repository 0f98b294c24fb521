#include "companion/windows/notify_win.h"
#include "companion/change_rules.h"
#include "companion/radio_report.h"
#include "companion/windows/notify_event_win.h"
#include "companion/windows/radio_watch_win.h"
#include "companion/windows/stop_report_win.h"
#include "companion/windows/tray_icon_win.h"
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
constexpr UINT kSignalled = WM_APP + 4; // Velmira.exe's signal, while the menu is open
constexpr UINT kExitCommand = 1;
constexpr UINT_PTR kMenuTimer = 1;
/// How often what is due is looked at while the menu is open.
constexpr UINT kMenuTimerMs = 10;
constexpr char kVelmiraAlone[] = "; only Velmira.exe's own switches will be shown";

/// Everything the window's messages reach.
struct Notifier {
  HANDLE event = nullptr;
  bool menuOpen = false;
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

/// Takes a finished listing: the radios are watched from then on, or the line says why not.
void TakeRadioList(Notifier &notifier, const std::string &error, bool refused) {
  if (!error.empty())
    platform::WriteErrorLine(refused ? "the radios cannot be listed: " + error +
                                           (notifier.firstList ? kVelmiraAlone : "")
                                     : error);
  if (notifier.firstList) {
    // Read once every radio is watched, so that no change falls between the two.
    notifier.firstList = false;
    ShowStart(notifier);
    return;
  }
  // A radio that came or went may change what the radios read as.
  if (!refused)
    notifier.change.Event(NowMs());
}

/// Shows what is due: a change whose settle window has ended, and a listing that has taken too
/// long, given up as a refused list.
void ServeDue(Notifier &notifier) {
  if (notifier.watch) {
    if (const std::int64_t due = notifier.watch->ListingDueMs(); due >= 0 && due <= NowMs()) {
      std::string error;
      notifier.watch->GiveUpListing(&error);
      TakeRadioList(notifier, error, true);
    }
  }
  if (notifier.change.pending() && notifier.change.DueMs() <= NowMs())
    ShowChange(notifier);
}

/// When the next thing is due (NowMs's clock): the settle window's end or the listing's limit;
/// -1 when nothing is.
std::int64_t NextDueMs(const Notifier &notifier) {
  std::int64_t due = notifier.change.DueMs();
  if (const std::int64_t listing = notifier.watch ? notifier.watch->ListingDueMs() : -1;
      listing >= 0 && (due < 0 || listing < due))
    due = listing;
  return due;
}

void CALLBACK SignalledWhileMenuIsOpen(void *window, BOOLEAN) {
  PostMessageW(static_cast<HWND>(window), kSignalled, 0, 0);
}

/// The icon's menu: Exit, the one way to end the companion by hand. Any program may ask for it,
/// as the notification area does after a click; while it is open its own message loop runs
/// instead of Serve's, so Velmira.exe's signal comes as a message from a wait of the thread
/// pool, and what is due as a timer, and changes are still shown.
void ShowMenu(HWND window, Notifier &notifier) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr)
    return;
  AppendMenuW(menu, MF_STRING, kExitCommand, L"Exit Velmira notifications");
  POINT at;
  GetCursorPos(&at);
  HANDLE wait = nullptr;
  if (!RegisterWaitForSingleObject(&wait, notifier.event, SignalledWhileMenuIsOpen, window,
                                   INFINITE, WT_EXECUTEDEFAULT))
    wait = nullptr;
  SetTimer(window, kMenuTimer, kMenuTimerMs, nullptr);
  SetForegroundWindow(window); // else the menu stays open after a click elsewhere
  const UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x,
                                     at.y, 0, window, nullptr);
  KillTimer(window, kMenuTimer);
  if (wait != nullptr)
    UnregisterWaitEx(wait, INVALID_HANDLE_VALUE); // a signal taken by then is posted already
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
    if (notifier->watch) {
      std::string error;
      const RadioWatch::Listing listing = notifier->watch->TakeList(&error);
      if (listing != RadioWatch::Listing::Pending)
        TakeRadioList(*notifier, error, listing == RadioWatch::Listing::Refused);
    }
    return 0;
  case WM_DEVICECHANGE:
    if (std::string error; notifier->watch && !notifier->watch->Relist(&error))
      platform::WriteErrorLine("the radios cannot be listed again: " + error);
    return TRUE;
  case kTrayMouse:
    // One menu at a time: the icon's messages that come while it is open (the menu's loop
    // dispatches them, whoever posted them) open no second one.
    if ((LOWORD(lParam) == WM_RBUTTONUP || LOWORD(lParam) == WM_CONTEXTMENU) &&
        !notifier->menuOpen) {
      notifier->menuOpen = true;
      ShowMenu(window, *notifier);
      notifier->menuOpen = false;
    }
    return 0;
  case kSignalled:
    notifier->change.signalled = true;
    ServeDue(*notifier);
    return 0;
  case WM_TIMER:
    if (wParam == kMenuTimer)
      ServeDue(*notifier);
    return 0;
  case WM_QUERYENDSESSION:
    return TRUE;
  case WM_ENDSESSION:
    // The session ends (or Restart Manager closes the companion for an update, with
    // ENDSESSION_CLOSEAPP): Windows may end the process once this returns, so it is cleaned up
    // now. Only the system's word counts, which it sends: any program can post the message.
    if (wParam != FALSE && InSendMessage() != FALSE)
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

/// Waits for Velmira.exe's signal, the window's messages and what is due, never longer than the
/// next thing due, and without any timer when nothing is due. One message at a time: the signal
/// and what is due are served between any two, however full the queue (MWMO_INPUTAVAILABLE
/// wakes for messages that are waiting already).
int Serve(Notifier &notifier) {
  for (;;) {
    DWORD timeoutMs = INFINITE;
    if (const std::int64_t due = NextDueMs(notifier); due >= 0)
      timeoutMs = static_cast<DWORD>(std::max<std::int64_t>(0, due - NowMs()));
    const DWORD woken = MsgWaitForMultipleObjectsEx(1, &notifier.event, timeoutMs, QS_ALLINPUT,
                                                    MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0) {
      notifier.change.signalled = true;
    } else if (MSG message;
               woken == WAIT_OBJECT_0 + 1 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT)
        return static_cast<int>(message.wParam);
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } else if (woken == WAIT_FAILED) {
      ReportStop("cannot wait for Velmira.exe: " + platform::SystemErrorText(GetLastError()));
      return 2;
    }
    ServeDue(notifier);
  }
}

} // namespace

int NotifyUntilSessionEnds() {
  std::string error;
  // The event first: creating it is what makes this the session's one companion.
  HANDLE event = CreateNotifyEvent(kEventNameW, &error);
  if (event == nullptr) {
    ReportStop(error);
    return 2;
  }
  if (FindWindowW(kWindowClassW, nullptr) != nullptr) {
    ReportStop("another companion is running: it holds the window class VelmiraClass");
    return 2;
  }
  Notifier notifier;
  notifier.event = event;
  g_notifier = &notifier;
  const HWND window = MakeWindow(&error);
  if (window == nullptr) {
    ReportStop(error);
    return 2;
  }
  notifier.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  notifier.tray.emplace(window, kTrayMouse);

  notifier.watch = RadioWatch::Start(window, kRadiosListed, kRadioChanged, &error);
  if (!notifier.watch) {
    platform::WriteErrorLine(error + kVelmiraAlone);
    notifier.firstList = false;
    ShowStart(notifier);
  } // else once the radios are listed
  const int status = Serve(notifier);
  g_notifier = nullptr;
  return status;
}

} // namespace companion
