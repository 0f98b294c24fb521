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
/// `*address` is empty when the address names a socket path that does not exist: no bus is
/// running there. Only that is an absence: a path that cannot be looked at (EACCES, EIO,
/// ENOMEM...) may hide a bus whose daemons have the radios off, so it returns false with the
/// reason in `error`.
bool SystemBusAddress(std::string *address, std::string *error);

/// Why this run refuses a request, or empty: a privileged run with DBUS_SYSTEM_BUS_ADDRESS set
/// to another bus than the standard one, whose daemons would decide what the run switches, as
/// TALV_RFKILL_DEVICE would. The standard socket however spelt (/var/run/dbus/..., a doubled
/// slash) is the standard bus: the socket is compared, not the text; and so is a path where no
/// socket is while the standard one is missing too, since no bus could be asked either way.
std::string BusAddressRefusal();

} // namespace rfkill
