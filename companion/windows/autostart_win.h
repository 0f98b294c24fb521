// Starting the companion with the user's session: the value VelmiraCompanion under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, which Windows reads at logon.
#pragma once

#include <string>

namespace companion {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValue[] = L"VelmiraCompanion";

/// A path as GetFinalPathNameByHandleW gives it, as a plain one: "\\?\C:\x" as "C:\x",
/// "\\?\UNC\server\share\x" as "\\server\share\x". Empty for any other form.
std::wstring PlainPath(const std::wstring &finalPath);

/// With `on`, sets the value to this program's final path, in quotes (the drive or share it
/// really lies on, never a mapped or SUBST drive letter of this session; where that cannot be
/// found, nothing is set); otherwise removes it (a value
/// that is not there is no error). Returns false with the reason in `error`.
bool SetAutostart(bool on, std::string *error);

} // namespace companion
