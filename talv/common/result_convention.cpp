// Every TALV library of the project returns 0 for an answered request and says on standard error
// why it refused any other: it declares so, and velmira stops at the first refusal.
#include "talv/hardware_request.h"

extern "C" TALV_EXPORT int TALV_CALL TALVResultConvention(void) {
  return TALV_RESULT_ZERO_IS_ANSWERED;
}
