// How Velmira.exe loads TALV.dll on Windows, with the system calls it makes passed in, so that
// the tests can play an old loader.
#pragma once

#include <string>
#include <windows.h>

namespace platform {

/// The calls that the search for a library makes, all in UTF-16: a path in the ANSI code page
/// can name another folder (best-fit look-alikes) or none (characters outside the code page).
struct LibraryLoader {
  /// True when LoadLibraryEx takes the LOAD_LIBRARY_SEARCH_* flags: Windows 8 and later, or
  /// Vista and 7 with the loader update KB2533623; never Windows XP.
  bool (*searchFlagsSupported)();
  HMODULE(WINAPI *loadLibraryEx)(LPCWSTR fileName, HANDLE reserved, DWORD flags);
  DWORD(WINAPI *getModuleFileName)(HMODULE module, LPWSTR path, DWORD size);
  UINT(WINAPI *getSystemDirectory)(LPWSTR path, UINT size);
};

/// The system's own calls.
const LibraryLoader &SystemLibraryLoader();

/// Takes the current directory out of the process's library search, for every library loaded
/// by name from then on, TALV.dll's own dependencies included: SetDllDirectoryW(L"") (Windows
/// XP SP1 and later) and, where kernel32 has it, SetDefaultDllDirectories with the program's
/// folder and the system folder. Called once at start-up.
void RestrictLibrarySearch();

/// From now on, a crash that nothing handles, on any thread (in the library, in what it loaded, in
/// a thread of theirs), says on standard error which request it crashed in and ends the process
/// at once, with the exception's code as its exit status: no crash dialog, no error report, no
/// debugger that the system would start.
void EndAtCrashes();

/// Hands each crash's line (as written on standard error, without its line break) to `note` as
/// well, on a thread of its own that is given a second before the process ends: for a program
/// that may have no standard error to say it on. The crash may have left the heap's locks held,
/// which is why `note` gets no more than that second.
void NoteCrashesWith(void (*note)(const char *line));

/// Loads `fileName` from the executable's folder, else from the system folder, never from the
/// current directory: by the full path of the first that holds it, and only when nobody but
/// SYSTEM, the Administrators, TrustedInstaller and the user may change the file or what that
/// folder holds (UntrustedLibrary). Returns null with the reason in `error`.
HMODULE LoadTrustedLibrary(const LibraryLoader &loader, const wchar_t *fileName,
                           std::string *error);

/// Why the `fileName` that LoadTrustedLibrary would load must not be loaded; empty when it may,
/// or when neither folder holds one.
std::string UntrustedLibraryFound(const LibraryLoader &loader, const wchar_t *fileName);

} // namespace platform
