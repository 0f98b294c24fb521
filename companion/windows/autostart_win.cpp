/*
 * Registers this program in the current user's Run key so that Windows starts it at logon, or
 * removes it from that key. SetAutostart first asks ProgramPath for the program's real location.
 * ProgramPath opens the running module and asks Windows for its final path, and PlainPath strips
 * the extended-length prefix from it. Only when that succeeds is the key opened and the quoted
 * path written. Turning autostart off deletes the value instead, and every failing step returns
 * false with a readable reason.
 */
#include "companion/windows/autostart_win.h"
#include "platform/ansi_text_win.h"
#include "platform/system_error_win.h"

#include <windows.h>

namespace companion {
namespace {

/// This program's final path (links, mapped drives and SUBST drives resolved), or empty with
/// the reason in `error`: a drive letter of this session may not be there at the next logon.
std::wstring ProgramPath(std::string *error) {
  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  // A result of MAX_PATH means the name was cut to fit the buffer, so it is treated as too long
  // rather than used.
  if (length == 0 || length >= MAX_PATH) {
    *error = "cannot find this program's path: " +
             platform::SystemErrorText(length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    return std::wstring();
  }
  const std::string named = platform::ExactAnsiText(module);
  // Access 0 is enough, because the handle is only queried for its final path. Full sharing lets
  // the running executable be opened at all.
  const HANDLE file = CreateFileW(module, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  // 32768 characters holds the longest extended-length path, so a result that does not fit can
  // only be an error.
  std::wstring final(32768, L'\0');
  DWORD got = 0;
  if (file != INVALID_HANDLE_VALUE) {
    got = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // CloseHandle could overwrite the last error, so it is saved here and restored for the message
    // below.
    const DWORD cause = GetLastError(); // taken at once
    CloseHandle(file);
    SetLastError(cause);
  }
  // A result of at least the buffer size is the size the call needed, which means the path did not
  // fit.
  if (file == INVALID_HANDLE_VALUE || got == 0 || got >= final.size()) {
    *error = "cannot find where " + named + " really lies, so a drive letter in its path (a " +
             "mapped or SUBST drive) may not be there at the next logon: " +
             platform::SystemErrorText(GetLastError());
    return std::wstring();
  }
  final.resize(got);
  const std::wstring path = PlainPath(final);
  if (path.empty())
    *error = named + " lies on a volume without a drive letter (" +
             platform::ExactAnsiText(final.c_str()) + ")";
  else if (path.size() >= MAX_PATH)
    *error = "the path of " + named + " is too long for the Run key (" +
             platform::ExactAnsiText(path.c_str()) + ")";
  // A path of MAX_PATH or more is refused as empty, with its reason already set above.
  return path.size() < MAX_PATH ? path : std::wstring();
}

} // namespace

std::wstring PlainPath(const std::wstring &finalPath) {
  const std::wstring unc = L"\\\\?\\UNC\\", local = L"\\\\?\\";
  // For example, "\\?\UNC\srv\share\x.exe" becomes "\\srv\share\x.exe".
  if (finalPath.compare(0, unc.size(), unc) == 0)
    return L"\\\\" + finalPath.substr(unc.size());
  // The prefix must be followed by a letter, a colon and a backslash: "\\?\C:\a" passes at indices
  // 5 and 6. A "\\?\Volume{...}" form fails and yields empty, and the size test keeps both indices
  // in range.
  if (finalPath.compare(0, local.size(), local) == 0 && finalPath.size() >= local.size() + 3 &&
      finalPath[local.size() + 1] == L':' && finalPath[local.size() + 2] == L'\\')
    return finalPath.substr(local.size());
  return std::wstring();
}

bool SetAutostart(bool on, std::string *error) {
  std::wstring path;
  // ProgramPath is needed only when turning autostart on, and it has already filled `error` when
  // it fails.
  if (on && (path = ProgramPath(error)).empty())
    return false;
  HKEY key = nullptr;
  // The key is created if it is missing. KEY_SET_VALUE covers both setting and deleting the value.
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    if (on) {
      // The quotes keep a path with spaces from being split into a program and its arguments at
      // logon.
      const std::wstring command = L"\"" + path + L"\"";
      status =
          RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * 2));
    } else {
      status = RegDeleteValueW(key, kRunValue);
      // Removing a value that was never set still counts as success.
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
