// The companion's icon in the notification area. Its tooltip says the radios' state; each change
// is its balloon, which Windows 10 and 11 show as a notification. What is shown is also written,
// one line each, to the file that VELMIRA_COMPANION_LOG names, where the tests read it: the icon
// each time it is put into the notification area, a new tooltip, a new image, each balloon.
#pragma once

#include "companion/radio_report.h"
#include "companion/windows/tray_icon_ids.h"

#include <string>
#include <windows.h>

namespace companion {

/// Appends `line` to the file that VELMIRA_COMPANION_LOG names; nothing when it names none.
void RecordShown(const std::string &line);

class TrayIcon {
public:
  /// The icon belongs to `window`, which gets `callbackMessage` for the mouse over it.
  TrayIcon(HWND window, UINT callbackMessage);
  ~TrayIcon();
  TrayIcon(const TrayIcon &) = delete;
  TrayIcon &operator=(const TrayIcon &) = delete;

  /// Puts the icon into the notification area, with the last state: at start, and again when
  /// Explorer has restarted (TaskbarCreated). No notification area yet is no error: the icon
  /// comes with TaskbarCreated.
  void Add();
  /// Takes the icon away.
  void Remove();
  /// The radios' state in the tooltip, and with `balloon` as a notification.
  void Show(const RadioNotification &notification, bool balloon);

private:
  NOTIFYICONDATAW Data(UINT flags) const;

  HWND m_window;
  UINT m_callbackMessage;
  std::string m_tip; // as recorded
  bool m_error = false;
  int m_icon = VELMIRA_ICON_APPLICATION; // the resource shown, until the radios are read
  bool m_added = false;
};

} // namespace companion
