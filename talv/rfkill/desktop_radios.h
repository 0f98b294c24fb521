// The desktop's radio switches above the kernel's: NetworkManager's WirelessEnabled for Wi-Fi
// and BlueZ's adapter power for Bluetooth, each where its daemon runs on the system bus. Where
// neither runs, or there is no system bus, or the library was built without sd-bus, they say
// nothing and the kernel's rfkill state alone counts.
#pragma once

#include "talv/common/status_bits.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace rfkill {

class SystemBus;

/// What the daemons say: each empty where that daemon does not run (or was not asked).
struct DesktopState {
  std::optional<bool> wifi;      // NetworkManager's WirelessEnabled
  std::optional<bool> bluetooth; // BlueZ: every adapter powered
};

/// The status byte as the desktop shows it: the kernel's (`kernel`), with a radio on only where
/// its daemon, if it runs, says so too. Presence and the kill switch stay the kernel's.
inline std::uint8_t DesktopStatus(std::uint8_t kernel, const DesktopState &desktop) {
  std::uint8_t status = kernel;
  if (desktop.wifi == false)
    status &= static_cast<std::uint8_t>(~talv::kWirelessOn);
  if (desktop.bluetooth == false)
    status &= static_cast<std::uint8_t>(~talv::kBluetoothOn);
  return status;
}

/// The daemons, asked over one system bus connection made on first use, for one request.
/// Every function returns false with the reason in `error` (naming the daemon) when a daemon
/// or the bus refuses, fails or does not answer within a few seconds.
class DesktopRadios {
public:
  DesktopRadios();
  ~DesktopRadios();
  DesktopRadios(const DesktopRadios &) = delete;
  DesktopRadios &operator=(const DesktopRadios &) = delete;

  /// Why a request is refused before anything is asked, or empty: the environment names a
  /// system bus that a privileged run does not take (BusAddressRefusal).
  static std::string EnvironmentRefusal();

  /// Asks NetworkManager (when `wifi`) and BlueZ (when `bluetooth`).
  bool Read(bool wifi, bool bluetooth, DesktopState *state, std::string *error);
  /// Sets NetworkManager's WirelessEnabled.
  bool SwitchWifi(bool on, std::string *error);
  /// Waits until NetworkManager shows Wi-Fi on, after a switch that turned it on.
  bool AwaitWifi(std::string *error);
  /// Powers BlueZ's adapters that are off, after bluetoothd had its chance where rfkill has
  /// just been unblocked.
  bool PowerBluetooth(bool unblocked, std::string *error);

private:
  /// The connection, or null when there is no bus to ask.
  bool Bus(SystemBus **bus, std::string *error);

  std::unique_ptr<SystemBus> m_bus;
  bool m_tried = false;
};

} // namespace rfkill
