// Why a library that Windows' loader refused could not be loaded, in words about the file.
#pragma once

#include <string>
#include <windows.h>

namespace platform {

/// Why `path` (`fileName` where no file was found) could not be loaded, naming the file that is
/// there and saying what the system's code `cause` means for a library: the loader says "module
/// not found" also for a library that the file imports, "no access to memory location" for a
/// crash while the library initialised, and "access denied" for a folder of that name. A library
/// found nowhere names the `folders` it was looked for in.
std::string LoadFailure(const wchar_t *fileName, const std::wstring &path, DWORD cause,
                        const std::wstring (&folders)[2]);

} // namespace platform
