// A 32-bit TALV.dll built with the wrong calling convention: its TALVEvaluate is __stdcall and
// removes its 20-byte argument itself, where the caller removes it too. It logs each request as
// the recording library does ("b0 in=bb out=buf/1"), to the file named by TALV_RECORDER_LOG, and
// answers every read with 1f. It does without the project's header, which declares the entry
// point as it should be.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

struct Request {
  std::uint8_t functionCode;
  const std::uint8_t *pInput;
  std::uint32_t inputLength;
  std::uint8_t *pOutput;
  std::uint32_t outputLength;
};

extern "C" __declspec(dllexport) int __stdcall TALVEvaluate(Request request) {
  const char *logPath = std::getenv("TALV_RECORDER_LOG");
  std::FILE *log = logPath != nullptr ? std::fopen(logPath, "a") : nullptr;
  if (log != nullptr) {
    std::fprintf(log, "%02x in=", request.functionCode);
    for (std::uint32_t i = 0; i < request.inputLength && i < 16; ++i)
      std::fprintf(log, "%02x", request.pInput[i]);
    std::fprintf(log, " out=%s/%u\n", request.pOutput != nullptr ? "buf" : "null",
                 static_cast<unsigned>(request.outputLength));
    std::fclose(log);
  }
  if (request.functionCode == 0xB0 && request.pOutput != nullptr && request.outputLength >= 1)
    *request.pOutput = 0x1F;
  return 0;
}
