// Whether a library may be loaded from where it lies on Windows: nobody but SYSTEM, the
// Administrators, TrustedInstaller and the user may change the file or what its folder holds.
#pragma once

#include <string>

namespace platform {

/// Why `fileName`, found at the full path `path`, must not be loaded, as its line: "TALV.dll:
/// BUILTIN\Users may change C:\Tools; install into a folder only administrators can change,
/// such as C:\Program Files\Velmira", for a file "...; take their right to change the file
/// away (its Properties, Security), or install into ..." (its folder first, then the file, then
/// every library file
/// beside it and in `programFolder`, a folder with its final backslash or empty: the library's
/// own imports and what it loads by name come from those), or that who may change one of them
/// cannot be read. Empty when it may be loaded.
std::string UntrustedLibrary(const wchar_t *fileName, const std::wstring &path,
                             const std::wstring &programFolder);

} // namespace platform
