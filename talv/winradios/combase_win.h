// combase.dll, the Windows Runtime's home, loaded at run time from the system folder, and the
// form in which its failures are told: shared by the Windows radios library and the companion.
#pragma once

#include <windows.h>

#include <string>

namespace winradios {

/// combase.dll from the system folder only; null, with GetLastError's cause, where it cannot be
/// loaded.
HMODULE LoadCombase();

/// Points `function` at `module`'s export `name`; false where there is none.
template <typename Function> bool Resolve(HMODULE module, const char *name, Function *function) {
  *function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
  return *function != nullptr;
}

/// An HRESULT as Windows' own messages write it: 0x80040154.
std::string Hex(HRESULT result);

} // namespace winradios
