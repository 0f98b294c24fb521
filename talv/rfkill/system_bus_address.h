// Where the D-Bus system bus is, and whether it is there at all: looked at before anything
// connects, so that a machine without a system bus (a server, a container, a minimal install)
// pays nothing for the desktop's radio daemons.
#pragma once

#include <string>

namespace rfkill {

/// The system bus's standard address.
inline constexpr char kStandardSystemBus[] = "unix:path=/run/dbus/system_bus_socket";

/// The system bus's address: DBUS_SYSTEM_BUS_ADDRESS in a run without privileges, else the
/// standard socket; a privileged run (PrivilegedRun) takes nothing from its environment.
/// Empty when the address names a socket path that does not exist: no bus is running there.
std::string SystemBusAddress();

/// Why this run refuses a request, or empty: a privileged run with DBUS_SYSTEM_BUS_ADDRESS set
/// to another bus than the standard one, whose daemons would decide what the run switches, as
/// TALV_RFKILL_DEVICE would.
std::string BusAddressRefusal();

} // namespace rfkill
