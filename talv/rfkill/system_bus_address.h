// Where the D-Bus system bus is, and whether it is there at all: looked at before anything
// connects, so that a machine without a system bus (a server, a container, a minimal install)
// pays nothing for the desktop's radio daemons.
#pragma once

#include <string>

namespace rfkill {

/// The system bus's address: DBUS_SYSTEM_BUS_ADDRESS (read with secure_getenv, so a set-user-ID
/// or otherwise privileged start ignores it, as sd-bus itself does), else the standard socket.
/// Empty when the address names a socket path that does not exist: no bus is running there.
std::string SystemBusAddress();

} // namespace rfkill
