/*
 * Keeps one FakeTalv script and record for the whole test binary. Reset installs FakeTalvEvaluate
 * as g_pfnEvaluate, then each call records the request and takes its read answer and its result
 * from the script in turn, through two counters that Reset clears.
 */
#include "tests/support/fake_talv.h"

#include "hardware/hardware_library.h"

#include <cstdio>

namespace {

FakeTalv g_talv;
std::size_t g_readCount = 0;
std::size_t g_requestCount = 0;

} // namespace

FakeTalv &FakeTalv::Get() { return g_talv; }

void FakeTalv::Reset(std::vector<int> reads) {
  g_talv = FakeTalv();
  g_talv.reads = std::move(reads);
  g_readCount = 0;
  g_requestCount = 0;
  g_pfnEvaluate = FakeTalvEvaluate;
  g_bResultsDeclared = false;
}

std::string FakeTalv::Sequence() {
  std::string sequence;
  for (const RecordedRequest &request : g_talv.requests) {
    if (!sequence.empty())
      sequence += ' ';
    if (request.functionCode == TALV_READ_STATUS) {
      sequence += 'R';
    } else {
      char text[8];
      // A write is shown by its second input byte: input {0xbb, 0x1d} gives "W1d", and an input
      // shorter than two bytes gives "W00".
      std::snprintf(text, sizeof text, "W%02x", request.input.size() > 1 ? request.input[1] : 0);
      sequence += text;
    }
  }
  return sequence;
}

extern "C" int TALV_CALL FakeTalvEvaluate(HardwareRequest request) {
  const auto *input = static_cast<const std::uint8_t *>(request.pInput);
  g_talv.requests.push_back({request.functionCode,
                             std::vector<std::uint8_t>(input, input + request.inputLength),
                             request.pOutput, request.outputLength});
  if (request.functionCode == TALV_READ_STATUS && request.pOutput != nullptr &&
      !g_talv.reads.empty()) {
    // Reads past the script's end reuse its last entry: with reads {0x1f, -1}, the third read
    // takes -1 and leaves the output alone. The counter advances only for reads with an output
    // buffer.
    const std::size_t index = std::min(g_readCount++, g_talv.reads.size() - 1);
    if (g_talv.reads[index] >= 0)
      *static_cast<std::uint8_t *>(request.pOutput) =
          static_cast<std::uint8_t>(g_talv.reads[index]);
  }
  return g_talv.results.empty()
             ? 0
             : g_talv.results[std::min(g_requestCount++, g_talv.results.size() - 1)];
}

extern "C" int TALV_CALL FakeTalvResultConvention(void) { return g_talv.convention; }
