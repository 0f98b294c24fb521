/*
 * Writes or removes the user's Run value for the companion, storing the program's path in quotes,
 * and turns any registry failure into a message that names the Run key.
 */
#include "companion/autostart_win.h"
#include "platform/system_error_win.h"

#include <windows.h>

namespace companion {
namespace {

/// This program's full path, or empty when it does not fit the Run key's conventions.
std::wstring ProgramPath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A length of MAX_PATH means GetModuleFileNameW truncated the path, so an empty path is returned
  // and nothing cut short is stored.
  return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(path, length);
}

} // namespace

bool SetAutostart(bool on, std::string *error) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    if (on) {
      const std::wstring path = ProgramPath();
      const std::wstring command = L"\"" + path + L"\"";
      // The size is in bytes and counts the terminating null, two bytes per wchar_t; an empty path
      // is reported as ERROR_FILENAME_EXCED_RANGE without writing anything.
      status = path.empty() ? ERROR_FILENAME_EXCED_RANGE
                            : RegSetValueExW(key, kRunValue, 0, REG_SZ,
                                             reinterpret_cast<const BYTE *>(command.c_str()),
                                             static_cast<DWORD>((command.size() + 1) * 2));
    } else {
      status = RegDeleteValueW(key, kRunValue);
      // Removing a value that is not there counts as success.
      if (status == ERROR_FILE_NOT_FOUND)
        status = ERROR_SUCCESS;
    }
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS)
    *error = std::string("cannot change HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                         "CurrentVersion\\Run: ") +
             platform::SystemErrorText(static_cast<DWORD>(status));
  return status == ERROR_SUCCESS;
}

} // namespace companion
