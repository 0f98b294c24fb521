/*
 * Loads combase.dll once per process and resolves the few Windows Runtime functions both users
 * need, keeping any failure as text in the shared Runtime rather than failing the load. It also
 * activates Radio's statics and formats HRESULTs for messages.
 */
#include "talv/winradios/combase_win.h"

#include "talv/winradios/radio_abi.h"

#include <cstdio>

namespace winradios {

// Where the loader lacks LOAD_LIBRARY_SEARCH_SYSTEM32 (Windows 7 without KB2533623, which has no
// Windows Runtime anyway) it says ERROR_INVALID_PARAMETER; the full path in the system folder is
// then just as safe.
HMODULE LoadCombase() {
  HMODULE module = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Any failure other than ERROR_INVALID_PARAMETER is final, and GetLastError still holds its
  // cause for the caller.
  if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER)
    return module;
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  // The narrow literal's sizeof, 13, counts the 12 characters plus the NUL, as many as the wide
  // suffix needs: "C:\Windows\system32" (19) needs 32 of the 260.
  if (length == 0 || length + sizeof "\\combase.dll" > MAX_PATH)
    return nullptr;
  lstrcatW(path, L"\\combase.dll");
  return LoadLibraryExW(path, nullptr, 0);
}

const Runtime &TheRuntime() {
  // A function-local static is initialised once, even under concurrent first calls, and the
  // lambda's result is kept. On failure the error is set while functions resolved before the first
  // missing one stay set.
  static const Runtime runtime = [] {
    Runtime loaded;
    HMODULE combase = LoadCombase();
    if (combase == nullptr) {
      loaded.error = "combase.dll cannot be loaded (error " + std::to_string(GetLastError()) + ")";
      return loaded;
    }
    if (!Resolve(combase, "RoInitialize", &loaded.RoInitialize) ||
        !Resolve(combase, "RoUninitialize", &loaded.RoUninitialize) ||
        !Resolve(combase, "RoGetActivationFactory", &loaded.RoGetActivationFactory) ||
        !Resolve(combase, "WindowsCreateStringReference", &loaded.WindowsCreateStringReference) ||
        !Resolve(combase, "CoCreateFreeThreadedMarshaler", &loaded.CoCreateFreeThreadedMarshaler))
      loaded.error = "combase.dll lacks the Windows Runtime's functions";
    return loaded;
  }();
  return runtime;
}

HRESULT ActivateRadioStatics(const GUID &iid, void **statics) {
  const Runtime &runtime = TheRuntime();
  HSTRING_HEADER header;
  HSTRING name = nullptr;
  // The reference string borrows kRadioClass without copying, so `header` and `name` are valid
  // only inside this call; the length excludes the NUL: 29 - 1 = 28.
  HRESULT result = runtime.WindowsCreateStringReference(
      kRadioClass, static_cast<UINT32>(std::size(kRadioClass) - 1), &header, &name);
  if (SUCCEEDED(result))
    result = runtime.RoGetActivationFactory(name, iid, statics);
  return result;
}

std::string Hex(HRESULT result) {
  char text[16];
  // Eight upper-case hex digits with "0x" need 11 of the 16 chars, e.g. "0x80040154".
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

} // namespace winradios
