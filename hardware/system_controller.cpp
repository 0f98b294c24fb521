#include "hardware/system_controller.h"

#include "hardware/hardware_library.h"

namespace {

/// Returns false when the library refused the request.
bool Evaluate(std::uint8_t functionCode, const void *pInput, std::uint32_t inputLength,
              void *pOutput, std::uint32_t outputLength) {
  // The binding never leaves a null entry point behind a bound library; an unbound
  // controller sends nothing.
  if (g_pfnEvaluate == nullptr)
    return true;
  HardwareRequest request;
  request.functionCode = functionCode;
  request.pInput = pInput;
  request.inputLength = inputLength;
  request.pOutput = pOutput;
  request.outputLength = outputLength;
  const int result = platform::CallEntryPoint(g_pfnEvaluate, request);
  // Only a library that declares its results can refuse; any other's result means nothing.
  return !g_bResultsDeclared || result == 0;
}

} // namespace

bool SystemController::RefreshStatus() {
  m_status = RadioStatus::kUnansweredRead;
  const std::uint8_t input = TALV_STATUS_SELECTOR;
  return ReadRequest(&input, sizeof input, &m_status, sizeof m_status);
}

bool SystemController::SetWireless(int on) { return SetBit(RadioStatus::kWirelessOn, on); }

bool SystemController::SetBluetooth(int on) { return SetBit(RadioStatus::kBluetoothOn, on); }

bool SystemController::SetBit(std::uint8_t mask, int on) {
  if (!RefreshStatus())
    return false;
  const std::uint8_t status =
      on != 0 ? static_cast<std::uint8_t>(m_status | mask)
              : static_cast<std::uint8_t>(m_status & static_cast<std::uint8_t>(~mask));
  const std::uint8_t input[2] = {TALV_STATUS_SELECTOR, status};
  return WriteRequest(input, sizeof input);
}

bool SystemController::ReadRequest(const void *pInput, std::uint32_t inputLength, void *pOutput,
                                   std::uint32_t outputLength) {
  return Evaluate(TALV_READ_STATUS, pInput, inputLength, pOutput, outputLength);
}

bool SystemController::WriteRequest(const void *pInput, std::uint32_t inputLength) {
  return Evaluate(TALV_WRITE_STATUS, pInput, inputLength, nullptr, 0);
}
