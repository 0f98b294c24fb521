#include "engine/cmd_engine.h"

#include <cstdio>

namespace {

constexpr char kDisableWireless[] = "Disable Wireless device.\n";

/// One radio's line, handed to the system at once: whoever reads it, or whatever ends the run
/// later, sees what has already been switched.
void PrintSwitchLine(const char *line) {
  platform::WriteStandardOutput(line);
  platform::FlushStandardOutput(nullptr);
}

} // namespace

bool VelmiraCmdEngine::ApplyRadioSettings(char bluetoothValue, char wirelessValue,
                                          std::string *error) {
  // Each value is one byte; NUL shows as an empty text.
  const char bluetoothText[2] = {bluetoothValue, '\0'};
  const char wirelessText[2] = {wirelessValue, '\0'};
  char diagnostic[32];
  std::snprintf(diagnostic, sizeof diagnostic, "bluetooth=%s, wireless=%s", bluetoothText,
                wirelessText);
  platform::DebugOutput(diagnostic);

  // A refused request ends the switching at once. Once a write has been answered the radios
  // may have changed, and the companion hears of it all the same.
  if (!m_controller.RefreshStatus())
    return false;
  // From the first write on, an interruption waits for the lines and the companion: a run
  // cut between the two radios would leave the companion untold and a line unwritten.
  platform::HoldInterruptions();
  bool wrote = false;
  const bool answered =
      SwitchWireless(wirelessValue, &wrote) && SwitchBluetooth(bluetoothValue, &wrote);

  // A companion woken by the event finds the lines already written. A write failure here
  // shows again, and is reported, when the run finishes its output.
  platform::FlushStandardOutput(nullptr);
  if (!answered && !wrote)
    return false;
  return NotifyCompanion(error) && answered;
}

bool VelmiraCmdEngine::SwitchWireless(char value, bool *wrote) {
  if (!WirelessCounts()) {
    PrintSwitchLine("Cannot find Wireless device.\n");
    return true;
  }
  if (value == '1') {
    platform::DebugOutput("wireless == DEVICEOPENED");
    if (!m_controller.SetWireless(1))
      return false;
    PrintSwitchLine("Enable Wireless feature.\n");
  } else {
    if (!m_controller.SetWireless(0))
      return false;
    platform::DebugOutput(kDisableWireless);
    PrintSwitchLine(kDisableWireless);
  }
  *wrote = true;
  return true;
}

bool VelmiraCmdEngine::SwitchBluetooth(char value, bool *wrote) {
  // No fresh read: after a wireless switch this sees the byte its setter read.
  if (!BluetoothCounts()) {
    PrintSwitchLine("Cannot find Bluetooth device.\n");
    return true;
  }
  if (!m_controller.SetBluetooth(value == '1' ? 1 : 0))
    return false;
  PrintSwitchLine(value == '1' ? "Enable Bluetooth feature.\n" : "Disable Bluetooth device.\n");
  *wrote = true;
  return true;
}
