/* An ordinary TALV.dll in plain C on the C library alone: the status byte lives in memory, both
 * radios present, wireless on, Bluetooth off. A write changes nothing beyond this process, so a
 * switch costs the library no more than a report: what /set=10 costs above /get is velmira's. */
#include "talv/hardware_request.h"

static uint8_t status = 0x1d;

TALV_EXPORT int TALV_CALL TALVEvaluate(HardwareRequest request) {
  const uint8_t *input = (const uint8_t *)request.pInput;
  if (input == NULL || request.inputLength < 1 || input[0] != TALV_STATUS_SELECTOR)
    return 1;
  if (request.functionCode == TALV_READ_STATUS && request.pOutput != NULL &&
      request.outputLength >= 1) {
    *(uint8_t *)request.pOutput = status;
    return 0;
  }
  if (request.functionCode == TALV_WRITE_STATUS && request.inputLength >= 2) {
    status = input[1];
    return 0;
  }
  return 1;
}

TALV_EXPORT int TALV_CALL TALVResultConvention(void) { return TALV_RESULT_ZERO_IS_ANSWERED; }
