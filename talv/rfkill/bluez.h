// BlueZ's Bluetooth switch: the Powered property of its adapters (org.bluez.Adapter1), what
// the desktop's Bluetooth toggle (and `bluetoothctl power`) shows and sets. bluetoothd powers
// an adapter down when rfkill blocks it and, with its default AutoEnable, up again on unblock;
// but Powered=false set by the desktop leaves rfkill unblocked.
#pragma once

#include "talv/rfkill/system_bus.h"

#include <optional>
#include <string>

namespace rfkill {

/// In `*powered`: whether every adapter bluetoothd has is powered (true with none), or nothing
/// when bluetoothd is not running. False with the reason in `error` when it answers with an
/// error or not in time.
bool ReadAdaptersPowered(SystemBus &bus, std::optional<bool> *powered, std::string *error);

/// Powers every adapter that is off, once bluetoothd had its chance to do so itself: after an
/// rfkill unblock (`unblocked`) it is given a second first. An adapter that took Powered=true
/// is read back until it shows it. All of it, however many adapters, within one answer limit.
/// Returns true at once when bluetoothd is not running. False with the reason in `error` when
/// it refuses, does not answer, stops meanwhile, or leaves an adapter off for the whole limit.
bool PowerAdapters(SystemBus &bus, bool unblocked, std::string *error);

} // namespace rfkill
