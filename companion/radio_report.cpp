#include "companion/radio_report.h"

#include "engine/cmd_engine.h"
#include "hardware/hardware_library.h"

namespace companion {
namespace {

Radio RadioOf(int present, int on) {
  if (present != 1)
    return Radio::Missing;
  return on == 1 ? Radio::On : Radio::Off;
}

/// The radios that `controller` has read.
RadioState StateOf(const SystemController &controller) {
  RadioState state;
  state.wifi = RadioOf(controller.IsWirelessPresent(), controller.IsWirelessOn());
  state.bluetooth = RadioOf(controller.IsBluetoothPresent(), controller.IsBluetoothOn());
  if (state.wifi == Radio::Missing && state.bluetooth == Radio::Missing)
    state.kind = RadioState::Kind::NoRadios;
  else if (controller.IsKillSwitchOn() == 0)
    state.kind = RadioState::Kind::SwitchBlocks;
  else
    state.kind = RadioState::Kind::Radios;
  return state;
}

/// "Wi-Fi on", "Wi-Fi off" or `no` "Wi-Fi" for one radio.
std::string StateWords(const char *name, Radio radio, const char *no) {
  switch (radio) {
  case Radio::On:
    return std::string(name) + " on";
  case Radio::Off:
    return std::string(name) + " off";
  case Radio::Missing:
    break;
  }
  return no + std::string(name);
}

/// What became of a radio: "turned on", "turned off", "no longer found", "found"; empty when
/// it is as it was.
const char *ChangeWords(Radio before, Radio now) {
  if (before == now)
    return "";
  switch (now) {
  case Radio::On:
    return before == Radio::Missing ? "found, on" : "turned on";
  case Radio::Off:
    return before == Radio::Missing ? "found, off" : "turned off";
  case Radio::Missing:
    break;
  }
  return "no longer found";
}

/// "Wi-Fi turned on", "Wi-Fi and Bluetooth turned off", "Wi-Fi turned on, Bluetooth turned
/// off", or empty when neither radio changed.
std::string WhatChanged(const RadioState &before, const RadioState &now) {
  const std::string wifi = ChangeWords(before.wifi, now.wifi);
  const std::string bluetooth = ChangeWords(before.bluetooth, now.bluetooth);
  if (wifi.empty())
    return bluetooth.empty() ? "" : "Bluetooth " + bluetooth;
  if (bluetooth.empty())
    return "Wi-Fi " + wifi;
  if (wifi == bluetooth)
    return "Wi-Fi and Bluetooth " + wifi;
  return "Wi-Fi " + wifi + ", Bluetooth " + bluetooth;
}

const char *WifiIcon(Radio radio) {
  return radio == Radio::On ? "network-wireless-symbolic" : "network-wireless-disabled-symbolic";
}

const char *BluetoothIcon(Radio radio) {
  return radio == Radio::On ? "bluetooth-active-symbolic" : "bluetooth-disabled-symbolic";
}

/// The icon of the radio that changed, as the desktop's own indicators show it: Bluetooth's for a
/// change of Bluetooth alone, airplane mode once every radio is off. When both changed, or
/// neither (velmira's switch that changed nothing), or the one that changed has gone, the icon of
/// the radio that is on, Wi-Fi first.
const char *RadiosIcon(const RadioState &now, const RadioState *before) {
  if (now.wifi != Radio::On && now.bluetooth != Radio::On)
    return "airplane-mode-symbolic";
  if (before != nullptr && before->kind == RadioState::Kind::Radios) {
    const bool wifiChanged = before->wifi != now.wifi;
    const bool bluetoothChanged = before->bluetooth != now.bluetooth;
    if (wifiChanged && !bluetoothChanged && now.wifi != Radio::Missing)
      return WifiIcon(now.wifi);
    if (bluetoothChanged && !wifiChanged && now.bluetooth != Radio::Missing)
      return BluetoothIcon(now.bluetooth);
  }
  return now.wifi == Radio::On ? WifiIcon(now.wifi) : BluetoothIcon(now.bluetooth);
}

} // namespace

RadioState ReadRadios(bool sayWhy) {
  bool loaded = false;
  std::string reason;
  const platform::ModuleHandle module = BindHardwareLibrary(&loaded, &reason);
  if (module == nullptr) {
    if (sayWhy)
      platform::ShowErrorBox(kHardwareLoadError, reason);
    if (!reason.empty() && reason.back() == '\n')
      reason.pop_back();
    return {RadioState::Kind::Unreadable, Radio::Missing, Radio::Missing, std::move(reason)};
  }
  SystemController controller;
  const bool answered = controller.RefreshStatus();
  if (loaded)
    platform::ReleaseModule(module);
  // A library that refuses has said why on standard error.
  if (!answered)
    return {RadioState::Kind::Unreadable, Radio::Missing, Radio::Missing,
            std::string(kHardwareLibraryFile) + " refused to read the radio status."};
  return StateOf(controller);
}

RadioNotification DescribeRadios(const RadioState &now, const RadioState *before) {
  switch (now.kind) {
  case RadioState::Kind::Unreadable:
    return {"Radios not readable", now.reason, "dialog-error-symbolic", "device.error"};
  case RadioState::Kind::NoRadios:
    return {"No Wi-Fi or Bluetooth radio", "", "network-offline-symbolic", "device"};
  case RadioState::Kind::SwitchBlocks:
    return {"Radios blocked by the hardware switch",
            "Use the laptop's wireless switch to unblock them",
            "network-wireless-hardware-disabled-symbolic", "device"};
  case RadioState::Kind::Radios:
    break;
  }
  std::string body;
  if (before != nullptr && before->kind == RadioState::Kind::Radios)
    body = WhatChanged(*before, now);
  else if (before != nullptr && before->kind == RadioState::Kind::SwitchBlocks)
    body = "No longer blocked by the hardware switch";
  return {StateWords("Wi-Fi", now.wifi, "No ") + ", " +
              StateWords("Bluetooth", now.bluetooth, "no "),
          std::move(body), RadiosIcon(now, before), "device"};
}

} // namespace companion
