#include "companion/radio_report.h"

#include "engine/cmd_engine.h"
#include "hardware/hardware_library.h"

namespace companion {
namespace {

RadioReport Unreadable(std::string body) {
  if (!body.empty() && body.back() == '\n')
    body.pop_back();
  return {"Radios not readable", std::move(body), "dialog-error", "device.error"};
}

/// "Wi-Fi on", "Wi-Fi off" or "no Wi-Fi" for one radio.
std::string RadioWords(const char *name, int present, int on) {
  if (present != 1)
    return std::string("no ") + name;
  return std::string(name) + (on == 1 ? " on" : " off");
}

/// The report for the status byte that `controller` has read.
RadioReport Describe(const SystemController &controller) {
  std::string body = StatusReportText(controller, false);
  body.pop_back();
  const int wireless = controller.IsWirelessPresent();
  const int bluetooth = controller.IsBluetoothPresent();
  if (wireless != 1 && bluetooth != 1)
    return {"No Wi-Fi or Bluetooth radio", std::move(body), "network-offline", "device"};
  if (controller.IsKillSwitchOn() == 0)
    return {"Kill switch off", std::move(body), "airplane-mode", "device"};
  const bool wirelessOn = wireless == 1 && controller.IsWirelessOn() == 1;
  const bool bluetoothOn = bluetooth == 1 && controller.IsBluetoothOn() == 1;
  const char *icon = wirelessOn    ? "network-wireless"
                     : bluetoothOn ? "bluetooth-active"
                                   : "network-wireless-offline";
  return {RadioWords("Wi-Fi", wireless, controller.IsWirelessOn()) + ", " +
              RadioWords("Bluetooth", bluetooth, controller.IsBluetoothOn()),
          std::move(body), icon, "device"};
}

} // namespace

RadioReport ReadRadioReport(bool sayWhy) {
  bool loaded = false;
  std::string reason;
  const platform::ModuleHandle module = BindHardwareLibrary(&loaded, &reason);
  if (module == nullptr) {
    if (sayWhy)
      platform::ShowErrorBox(kHardwareLoadError, reason);
    return Unreadable(std::string(kHardwareLoadError) + "\n" + reason);
  }
  SystemController controller;
  const bool answered = controller.RefreshStatus();
  if (loaded)
    platform::ReleaseModule(module);
  // A library that refuses has said why on standard error.
  return answered
             ? Describe(controller)
             : Unreadable(std::string(kHardwareLibraryFile) + " refused to read the radio status.");
}

} // namespace companion
