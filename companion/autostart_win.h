// Starting the companion with the user's session: the value VelmiraCompanion under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, which Windows reads at logon.
#pragma once

#include <string>

namespace companion {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValue[] = L"VelmiraCompanion";

/// With `on`, sets the value to this program's path, in quotes; otherwise removes it (a value
/// that is not there is no error). Returns false with the reason in `error`.
bool SetAutostart(bool on, std::string *error);

} // namespace companion
