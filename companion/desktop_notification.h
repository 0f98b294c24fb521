// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the user's session bus, by sd-bus.
//
// Nothing here waits for the bus or the service: a call goes out and its answer is handled
// when it comes, from the caller's poll loop, so a service that hangs holds up nothing.
#pragma once

#include <cstdint>
#include <string>
#include <systemd/sd-bus.h>

namespace companion {

class DesktopNotifier {
public:
  DesktopNotifier() = default;
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier &) = delete;
  DesktopNotifier &operator=(const DesktopNotifier &) = delete;

  /// Shows `body` under `summary`, in place of the notification shown last, if any. Connects to
  /// the session bus first when there is no connection. A failure, here or in the answer, is
  /// reported on standard error once, until a notification gets through again.
  void Show(const std::string &summary, const std::string &body);

  /// What to poll for: the connection's descriptor (-1 without one), its events, and the time
  /// in milliseconds until Process is due anyway (-1: none).
  int Descriptor() const;
  short Events() const;
  int TimeoutMs() const;
  /// Handles what the bus has sent and what has timed out; drops a connection that has gone.
  void Process();

private:
  static int OnReply(sd_bus_message *reply, void *self, sd_bus_error *error);
  void Failed(const std::string &reason);
  void Disconnect();

  sd_bus *m_bus = nullptr;
  std::uint32_t m_shownId = 0; // the service's id of the notification shown last
  std::string m_reported;      // the failure reported last, until a notification gets through
};

} // namespace companion
