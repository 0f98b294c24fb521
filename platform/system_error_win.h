// The system's text for a Windows error code.
#pragma once

#include <string>

namespace platform {

/// The message for `code` (a GetLastError value), without its trailing line break. A message
/// with an insert for the object concerned ("%1 is not a valid Win32 application") names
/// `object` there.
std::string SystemErrorText(unsigned long code, const std::string &object = "");

/// Why a named object (an event) cannot be created or opened, in the words both Velmira.exe and
/// the companion use: Windows' ERROR_INVALID_HANDLE there means that an object of another kind
/// holds the name.
std::string NamedObjectErrorText(unsigned long code);

} // namespace platform
