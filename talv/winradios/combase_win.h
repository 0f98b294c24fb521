// combase.dll, the Windows Runtime's home, loaded at run time from the system folder, and the
// form in which its failures are told: shared by the Windows radios library and the companion.
#pragma once

#include <windows.h>

#include <roapi.h>
#include <string>
#include <winstring.h>

namespace winradios {

/// combase.dll from the system folder only; null, with GetLastError's cause, where it cannot be
/// loaded.
HMODULE LoadCombase();

/// Points `function` at `module`'s export `name`; false where there is none.
template <typename Function> bool Resolve(HMODULE module, const char *name, Function *function) {
  *function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
  return *function != nullptr;
}

/// What the library and the companion take from combase.dll.
struct Runtime {
  HRESULT(WINAPI *RoInitialize)(RO_INIT_TYPE) = nullptr;
  void(WINAPI *RoUninitialize)() = nullptr;
  HRESULT(WINAPI *RoGetActivationFactory)(HSTRING, REFIID, void **) = nullptr;
  HRESULT(WINAPI *WindowsCreateStringReference)
  (PCWSTR, UINT32, HSTRING_HEADER *, HSTRING *) = nullptr;
  HRESULT(WINAPI *CoCreateFreeThreadedMarshaler)(IUnknown *, IUnknown **) = nullptr;
  std::string error; // why the runtime is missing; empty when it is there
};

/// Loaded on first use and kept for the life of the process: the runtime's worker threads may
/// call into the process after a request has ended.
const Runtime &TheRuntime();

/// The statics of Windows.Devices.Radios.Radio (RoGetActivationFactory); the HRESULT of the
/// activation. The runtime must be there (TheRuntime().error empty).
HRESULT ActivateRadioStatics(const GUID &iid, void **statics);

/// An HRESULT as Windows' own messages write it: 0x80040154.
std::string Hex(HRESULT result);

} // namespace winradios
