// A build without libsystemd: the companion signals and waits, but shows no notifications.
#include "companion/linux/notify.h"

namespace companion {

const bool kDesktopNotifications = false;

int NotifyForEver(NotifyEvent &, void (*)()) { return 2; }

} // namespace companion
