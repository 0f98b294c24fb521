#include "companion/notify.h"
#include "companion/desktop_notification.h"
#include "companion/radio_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>

namespace companion {

const bool kDesktopNotifications = true;

// The bus is served in the same loop as velmira's signals, so neither a slow notification
// service nor a missing one delays a signal.
int NotifyForEver(NotifyEvent &event) {
  DesktopNotifier notifier;
  for (;;) {
    pollfd ready[2] = {{event.descriptor(), POLLIN, 0},
                       {notifier.Descriptor(), notifier.Events(), 0}};
    const nfds_t count = ready[1].fd >= 0 ? 2 : 1;
    if (poll(ready, count, notifier.TimeoutMs()) < 0 && errno != EINTR) {
      std::fprintf(stderr, "velmira-companion: cannot wait for velmira: %s\n",
                   std::strerror(errno));
      return 2;
    }
    notifier.Process();
    if ((ready[0].revents & POLLIN) != 0) {
      event.Reset();
      std::string report = ReadRadioReport();
      if (!report.empty() && report.back() == '\n')
        report.pop_back();
      notifier.Show("Velmira", report);
    }
  }
}

} // namespace companion
