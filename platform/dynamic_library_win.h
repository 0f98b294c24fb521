// How Velmira.exe loads TALV.dll on Windows, with the system calls it makes passed in, so that
// the tests can play an old loader.
#pragma once

#include <string>
#include <windows.h>

namespace platform {

/// The calls that the search for a library makes.
struct LibraryLoader {
  /// True when LoadLibraryEx takes the LOAD_LIBRARY_SEARCH_* flags: Windows 8 and later, or
  /// Vista and 7 with the loader update KB2533623; never Windows XP.
  bool (*searchFlagsSupported)();
  HMODULE(WINAPI *loadLibraryEx)(LPCSTR fileName, HANDLE reserved, DWORD flags);
  DWORD(WINAPI *getModuleFileName)(HMODULE module, LPSTR path, DWORD size);
  UINT(WINAPI *getSystemDirectory)(LPSTR path, UINT size);
};

/// The system's own calls.
const LibraryLoader &SystemLibraryLoader();

/// Loads `fileName` from the executable's folder, else from the system folder, never from the
/// current directory. Returns null with the reason in `error`.
HMODULE LoadTrustedLibrary(const LibraryLoader &loader, const char *fileName, std::string *error);

} // namespace platform
