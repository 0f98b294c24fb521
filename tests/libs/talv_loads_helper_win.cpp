// A TALV.dll that loads talvdep.dll by its bare name at run time, as a maker's library may. It
// answers a status read with what talvdep.dll gives, or 0x10 (no radio) when it found none, and
// tells the tests through TalvHelperFound.
#include "talv/hardware_request.h"

#include <windows.h>

namespace {

/// talvdep.dll's status, or -1 when the process's search does not find it.
int HelperStatus() {
  const HMODULE helper = LoadLibraryW(L"talvdep.dll");
  if (helper == nullptr)
    return -1;
  using StatusFunction = int (*)();
  const auto status = reinterpret_cast<StatusFunction>(
      reinterpret_cast<void *>(GetProcAddress(helper, "TalvDepStatus")));
  const int value = status != nullptr ? status() : -1;
  FreeLibrary(helper);
  return value;
}

} // namespace

extern "C" TALV_EXPORT int TALV_CALL TalvHelperFound() { return HelperStatus() >= 0; }

extern "C" TALV_EXPORT int TALV_CALL TALVEvaluate(HardwareRequest request) {
  if (request.functionCode == TALV_READ_STATUS && request.pOutput != nullptr &&
      request.outputLength >= 1) {
    const int status = HelperStatus();
    *static_cast<unsigned char *>(request.pOutput) =
        static_cast<unsigned char>(status >= 0 ? status : 0x10);
  }
  return 0;
}
