// NetworkManager's Wi-Fi switch: its WirelessEnabled property, what the desktop's Wi-Fi toggle
// (and `nmcli radio wifi`) shows and sets. NetworkManager computes it as its own persistent
// flag AND no rfkill block; setting it sets the flag and soft-blocks or unblocks rfkill itself.
// Setting needs polkit's org.freedesktop.NetworkManager.enable-disable-wifi.
#pragma once

#include "talv/rfkill/system_bus.h"

#include <optional>
#include <string>

namespace rfkill {

/// WirelessEnabled in `*enabled`, or nothing when NetworkManager is not running. False with
/// the reason in `error` when it answers with an error or not in time.
bool ReadWirelessEnabled(SystemBus &bus, std::optional<bool> *enabled, std::string *error);

/// Sets WirelessEnabled. False with the reason in `error` when NetworkManager refuses, does
/// not answer in time, or has gone.
bool SetWirelessEnabled(SystemBus &bus, bool on, std::string *error);

/// Waits until WirelessEnabled reads true. NetworkManager answers a set at once, but shows
/// Wi-Fi on only once it has seen rfkill's unblock, which reaches it through udev a moment
/// later. False with the reason in `error` when that takes longer than the answer limit, or
/// NetworkManager refuses, does not answer or has gone.
bool AwaitWirelessEnabled(SystemBus &bus, std::string *error);

} // namespace rfkill
