// A TALV.dll that crashes while the loader initialises it, for the tests of the reason Velmira
// gives for a library that cannot be loaded.
#include "talv/hardware_request.h"

#include <windows.h>

extern "C" TALV_EXPORT int TALV_CALL TALVEvaluate(HardwareRequest) { return 0; }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *) {
  if (reason == DLL_PROCESS_ATTACH) {
    volatile int *nowhere = nullptr;
    *nowhere = 1; // NOLINT(clang-analyzer-core.NullDereference): the crash this library is for
  }
  return TRUE;
}
