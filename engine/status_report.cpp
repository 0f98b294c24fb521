/*
 * Prints the two lines of /get after a fresh status read. StatusReportText only reads the byte the
 * controller read last, so ReportStatus refreshes it first; a refused read prints kRefusedRequest
 * and no lines.
 */
#include "engine/cmd_engine.h"

std::string StatusReportText(const SystemController &controller, bool skipDetect) {
  std::string text;
  // Presence is checked first (skipDetect makes any radio count), then the kill switch: with
  // IsKillSwitchOn() == 0, the switch's line replaces the radio's own state.
  if (controller.IsWirelessPresent() != 1 && !skipDetect)
    text += "Cannot find Wireless device.\n";
  else if (controller.IsKillSwitchOn() == 0)
    text += "Kill Switch turns off.\n";
  else if (controller.IsWirelessOn() == 1)
    text += "Wireless feature is On.\n";
  else
    text += "Wireless feature is Off.\n";

  // Decided apart from the wireless line, so both can report absence or the kill switch at once.
  if (controller.IsBluetoothPresent() != 1 && !skipDetect)
    text += "Cannot find Bluetooth device.\n";
  else if (controller.IsKillSwitchOn() == 0)
    text += "You need to turn Kill Switch on.\n";
  else if (controller.IsBluetoothOn() == 1)
    text += "Bluetooth feature is On.\n";
  else
    text += "Bluetooth feature is Off.\n";
  return text;
}

bool VelmiraCmdEngine::ReportStatus() {
  // A refused read leaves nothing to report: the preset byte would speak instead.
  if (!m_controller.RefreshStatus()) {
    platform::WriteErrorLine(kRefusedRequest);
    return false;
  }
  platform::WriteStandardOutput(StatusReportText(m_controller, m_bSkipDetect));
  return true;
}
