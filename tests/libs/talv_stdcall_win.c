/* A 32-bit TALV.dll built with the wrong calling convention: its TALVEvaluate is __stdcall and
 * removes its 20-byte argument itself, where the caller removes it too. It logs each request as
 * the recording library does ("b0 in=bb out=buf/1"), to the file named by TALV_RECORDER_LOG, and
 * answers every read with 1f. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

struct Request {
  uint8_t functionCode;
  const uint8_t *pInput;
  uint32_t inputLength;
  uint8_t *pOutput;
  uint32_t outputLength;
};

__declspec(dllexport) int __stdcall TALVEvaluate(struct Request request) {
  const char *logPath = getenv("TALV_RECORDER_LOG");
  FILE *log = logPath != NULL ? fopen(logPath, "a") : NULL;
  if (log != NULL) {
    fprintf(log, "%02x in=", request.functionCode);
    for (uint32_t i = 0; i < request.inputLength && i < 16; ++i)
      fprintf(log, "%02x", request.pInput[i]);
    fprintf(log, " out=%s/%u\n", request.pOutput != NULL ? "buf" : "null",
            (unsigned)request.outputLength);
    fclose(log);
  }
  if (request.functionCode == 0xB0 && request.pOutput != NULL && request.outputLength >= 1)
    *request.pOutput = 0x1F;
  return 0;
}
