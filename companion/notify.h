// velmira-companion --notify: the radios' state as a desktop notification after each switch.
#pragma once

#include "companion/companion.h"

namespace companion {

/// Whether this build shows desktop notifications: they need libsystemd's sd-bus, and a build
/// on a machine without it has none.
extern const bool kDesktopNotifications;

/// Waits for velmira's signals for ever and shows the radios after each one. Returns only on a
/// failure, with the exit status, once it is reported.
int NotifyForEver(NotifyEvent &event);

} // namespace companion
