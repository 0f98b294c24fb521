// A TALV.dll that imports talvdep.dll, as a maker's library may import one of its own: it
// answers a status read with what talvdep.dll gives.
#include "talv/hardware_request.h"

extern "C" __declspec(dllimport) int TalvDepStatus();

extern "C" TALV_EXPORT int TALV_CALL TALVEvaluate(HardwareRequest request) {
  if (request.functionCode == TALV_READ_STATUS && request.pOutput != nullptr &&
      request.outputLength >= 1)
    *static_cast<unsigned char *>(request.pOutput) = static_cast<unsigned char>(TalvDepStatus());
  return 0;
}
