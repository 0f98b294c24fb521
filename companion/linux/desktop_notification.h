// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the user's session bus, by sd-bus.
//
// Nothing here waits for the bus or the service: the connection is made, a call goes out and
// its answer is handled as they come, from the caller's poll loop, so a bus or a service that
// hangs holds up nothing. Connecting has the same time limit as every call. One call is out at
// a time: the service's capabilities first, then each notification with the id of the one
// before it, so that it replaces it; what is asked for meanwhile waits, the last only. A
// notification is never dropped for a call before it that failed: without the capabilities it
// goes out as plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>

namespace companion {

class DesktopNotifier {
public:
  DesktopNotifier() = default;
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier &) = delete;
  DesktopNotifier &operator=(const DesktopNotifier &) = delete;

  struct Notification {
    std::string summary;
    std::string body;     // plain text, escaped here for a service that reads markup
    std::string icon;     // a freedesktop icon name
    std::string category; // a freedesktop notification category, such as "device"
  };

  /// Shows `notification` in place of the notification shown last, if any, as a transient
  /// notification of normal urgency. Connects to the session bus first when there is no
  /// connection; what is asked for while it connects, or while a call is out, is shown once
  /// the call is answered, the last only.
  /// A failure, here or in the answer, is reported on standard error once, until a
  /// notification gets through again.
  void Show(Notification notification);

  /// Whether a notification asked for waits to be sent, to be replaced by the next one asked for.
  bool Waiting() const { return m_wanted.has_value(); }

  /// What to poll for: the connection's descriptor (-1 without one), its events, and the time
  /// in milliseconds until Process is due anyway (-1: none).
  int Descriptor() const;
  short Events() const;
  int TimeoutMs() const;
  /// Handles what the bus has sent and what has timed out; drops a connection that has gone.
  void Process();

private:
  /// What is known of the service's capabilities: Unanswered when GetCapabilities failed, for
  /// the notification that waited for it, which then goes out as plain text.
  enum class Capabilities { Unasked, Known, Unanswered };

  static int OnCapabilities(sd_bus_message *reply, void *self, sd_bus_error *error);
  static int OnReply(sd_bus_message *reply, void *self, sd_bus_error *error);
  bool Answered(sd_bus_message *reply);
  void Send();
  void AskCapabilities();
  void Failed(const std::string &reason);
  void Disconnect();

  sd_bus *m_bus = nullptr;
  std::uint64_t m_connectDue = 0;       // when a connection not yet made has failed
  std::optional<Notification> m_wanted; // to show once the connection is made and no call is out
  bool m_calling = false;               // a call is out, not yet answered
  Capabilities m_capabilities = Capabilities::Unasked; // the service's, for this connection
  bool m_bodyMarkup = false;                           // the service reads the body as markup
  std::uint32_t m_shownId = 0; // the service's id of the notification shown last
  std::string m_reported;      // the failure reported last, until a notification gets through
};

} // namespace companion
