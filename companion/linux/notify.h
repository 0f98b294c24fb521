// velmira-companion --notify: the radios' state as a desktop notification after each change.
#pragma once

#include "companion/linux/companion.h"

namespace companion {

/// Whether this build shows desktop notifications: they need libsystemd's sd-bus, and a build
/// on a machine without it has none.
extern const bool kDesktopNotifications;

/// Watches the kernel's rfkill events, calls `ready` once every change from then on will be seen,
/// and then waits for velmira's signals and the kernel's events for ever, showing the radios
/// after each change. Returns only on a failure, with the exit status, once it is reported.
int NotifyForEver(NotifyEvent &event, void (*ready)());

} // namespace companion
