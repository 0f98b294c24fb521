#include "engine/cmd_engine.h"

#include <string>
#include <vector>

namespace {

constexpr char kDisableWireless[] = "Disable Wireless device.\n";

} // namespace

bool VelmiraCmdEngine::ApplyRadioSettings(char bluetoothValue, char wirelessValue) {
  // Each value is one byte; NUL shows as an empty text. A fixed text needs no formatting.
  std::string diagnostic = "bluetooth=";
  diagnostic.append(&bluetoothValue, bluetoothValue != '\0' ? 1 : 0)
      .append(", wireless=")
      .append(&wirelessValue, wirelessValue != '\0' ? 1 : 0);
  platform::DebugOutput(diagnostic.c_str());

  // A refused request ends the switching at once. Once a write has been answered the radios
  // may have changed, and the companion hears of it all the same.
  if (!m_controller.RefreshStatus()) {
    platform::WriteErrorLine(kRefusedRequest);
    return false;
  }
  // From the first write until the companion is told, an interruption waits: a run cut between
  // the two radios would leave one switched and the companion untold. Nothing is written
  // meanwhile, so that a reader who does not read cannot make an interruption wait: the lines
  // come after, and an interruption that came ends the run with those the output takes at once.
  platform::HoldInterruptions();
  std::string lines;
  bool wrote = false;
  const bool answered = SwitchWireless(wirelessValue, &lines, &wrote) &&
                        SwitchBluetooth(bluetoothValue, &lines, &wrote);
  std::vector<std::string> errors;
  if (!answered)
    errors.emplace_back(kRefusedRequest);
  if (std::string error; (answered || wrote) && !NotifyCompanion(&error))
    errors.push_back(error);
  platform::ReleaseInterruptions(lines, errors);

  platform::WriteStandardOutput(lines);
  // The lines before the reasons, where both go to one screen. A write failure here shows
  // again, and is reported, when the run finishes its output.
  platform::FlushStandardOutput(nullptr);
  for (const std::string &error : errors)
    platform::WriteErrorLine(error);
  return errors.empty();
}

bool VelmiraCmdEngine::SwitchWireless(char value, std::string *lines, bool *wrote) {
  if (!WirelessCounts()) {
    *lines += "Cannot find Wireless device.\n";
    return true;
  }
  if (value == '1') {
    platform::DebugOutput("wireless == DEVICEOPENED");
    if (!m_controller.SetWireless(1))
      return false;
    *lines += "Enable Wireless feature.\n";
  } else {
    if (!m_controller.SetWireless(0))
      return false;
    platform::DebugOutput(kDisableWireless);
    *lines += kDisableWireless;
  }
  *wrote = true;
  return true;
}

bool VelmiraCmdEngine::SwitchBluetooth(char value, std::string *lines, bool *wrote) {
  // No fresh read: after a wireless switch this sees the byte its setter read.
  if (!BluetoothCounts()) {
    *lines += "Cannot find Bluetooth device.\n";
    return true;
  }
  if (!m_controller.SetBluetooth(value == '1' ? 1 : 0))
    return false;
  *lines += value == '1' ? "Enable Bluetooth feature.\n" : "Disable Bluetooth device.\n";
  *wrote = true;
  return true;
}
