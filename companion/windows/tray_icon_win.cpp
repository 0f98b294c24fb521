#include "companion/windows/tray_icon_win.h"
#include "companion/windows/fit_text_win.h"

#include <cstdio>
#include <cstring>
#include <shellapi.h>

namespace companion {
namespace {

constexpr UINT kIconId = 1;
/// In place of a resource: Windows' warning sign, shown where the radios cannot be read.
constexpr int kWarningIcon = 0;

/// `text` (the ANSI code page, as velmira writes it) in UTF-16, cut to fit `capacity`
/// characters and the ending null.
void CopyText(const std::string &text, wchar_t *target, std::size_t capacity) {
  const std::wstring fitted = FitText(text, CP_ACP, capacity);
  fitted.copy(target, fitted.size());
  target[fitted.size()] = L'\0';
}

/// One line for the record: the report's lines joined by " / ".
std::string OneLine(const std::string &text) {
  std::string line;
  for (char c : text)
    line += c == '\n' ? std::string(" / ") : std::string(1, c);
  return line;
}

/// The notification-area icon for the radios' state that `notification` shows: blocked by the
/// hardware switch, every radio off (airplane mode) or none there, or else some radio on. The
/// notification's own icon shows the radio that changed, which may be one just turned off while
/// the other stays on.
int StateIcon(const RadioNotification &notification) {
  if (std::strcmp(notification.icon, "network-wireless-hardware-disabled-symbolic") == 0)
    return VELMIRA_ICON_RADIOS_BLOCKED;
  if (std::strcmp(notification.icon, "airplane-mode-symbolic") == 0 ||
      std::strcmp(notification.icon, "network-offline-symbolic") == 0)
    return VELMIRA_ICON_RADIOS_OFF;
  return VELMIRA_ICON_RADIOS_ON;
}

/// The program's icon `resource` in the size that the notification area shows. Shared: the
/// system frees it.
HICON ProgramIcon(int resource) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource),
                                       IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                       GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

/// The record's name of an icon resource.
const char *IconName(int resource) {
  switch (resource) {
  case VELMIRA_ICON_RADIOS_ON:
    return "radios on";
  case VELMIRA_ICON_RADIOS_OFF:
    return "radios off";
  case VELMIRA_ICON_RADIOS_BLOCKED:
    return "radios blocked";
  case kWarningIcon:
    return "warning";
  default:
    return "application";
  }
}

} // namespace

void RecordShown(const std::string &line) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"VELMIRA_COMPANION_LOG", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return;
  if (FILE *log = _wfopen(path, L"ab")) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
  }
}

TrayIcon::TrayIcon(HWND window, UINT callbackMessage)
    : m_window(window), m_callbackMessage(callbackMessage), m_tip("Velmira") {}

TrayIcon::~TrayIcon() { Remove(); }

NOTIFYICONDATAW TrayIcon::Data(UINT flags) const {
  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof data;
  data.hWnd = m_window;
  data.uID = kIconId;
  data.uFlags = flags;
  data.uCallbackMessage = m_callbackMessage;
  data.hIcon = m_icon == kWarningIcon ? LoadIconA(nullptr, IDI_WARNING) : ProgramIcon(m_icon);
  CopyText(m_tip, data.szTip, std::size(data.szTip));
  return data;
}

void TrayIcon::Add() {
  NOTIFYICONDATAW data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  // TaskbarCreated comes also when the icon is still there (Windows sends it when the screen's
  // scaling changes): the icon is then brought up to date instead.
  m_added =
      Shell_NotifyIconW(NIM_ADD, &data) != FALSE || Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  if (m_added)
    RecordShown("icon: " + m_tip);
}

void TrayIcon::Remove() {
  if (!m_added)
    return;
  NOTIFYICONDATAW data = Data(0);
  Shell_NotifyIconW(NIM_DELETE, &data);
  m_added = false;
}

void TrayIcon::Show(const RadioNotification &notification, bool balloon) {
  const std::string tip = "Velmira: " + notification.summary;
  if (tip != m_tip)
    RecordShown("tooltip: " + tip);
  m_tip = tip;
  m_error = std::string(notification.category) == "device.error";
  const int icon = m_error ? kWarningIcon : StateIcon(notification);
  if (icon != m_icon)
    RecordShown(std::string("icon image: ") + IconName(icon));
  m_icon = icon;
  NOTIFYICONDATAW data = Data(NIF_ICON | NIF_TIP | (balloon ? NIF_INFO : 0));
  if (balloon) {
    // A balloon without text is no balloon: where nothing more is to be said, the text repeats
    // the summary.
    const std::string &text = notification.body.empty() ? notification.summary : notification.body;
    CopyText(notification.summary, data.szInfoTitle, std::size(data.szInfoTitle));
    CopyText(text, data.szInfo, std::size(data.szInfo));
    data.dwInfoFlags = m_error ? NIIF_WARNING : NIIF_INFO;
    RecordShown("balloon: " + notification.summary + " | " + OneLine(text));
  }
  if (!m_added)
    Add();
  if (m_added)
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

} // namespace companion
