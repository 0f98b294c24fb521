#include "talv/winradios/combase_win.h"

#include <cstdio>

namespace winradios {

// Where the loader lacks LOAD_LIBRARY_SEARCH_SYSTEM32 (Windows 7 without KB2533623, which has no
// Windows Runtime anyway) it says ERROR_INVALID_PARAMETER; the full path in the system folder is
// then just as safe.
HMODULE LoadCombase() {
  HMODULE module = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER)
    return module;
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length + sizeof "\\combase.dll" > MAX_PATH)
    return nullptr;
  lstrcatW(path, L"\\combase.dll");
  return LoadLibraryExW(path, nullptr, 0);
}

std::string Hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

} // namespace winradios
