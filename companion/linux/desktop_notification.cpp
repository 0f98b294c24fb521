#include "companion/linux/desktop_notification.h"

#include "companion/linux/notification_text.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string_view>
#include <systemd/sd-bus.h>
#include <utility>

namespace companion {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kObject[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kApplicationName[] = "velmira";
/// The installed desktop file's name, without ".desktop".
constexpr char kDesktopEntry[] = "velmira-companion";
constexpr std::uint8_t kNormalUrgency = 1;
constexpr std::int32_t kServerDefaultExpiry = -1;
/// How long an answer, or the connection, may take before the bus or the service counts as
/// not answering.
constexpr std::uint64_t kAnswerTimeoutUsec = 5'000'000;

std::string Reason(const sd_bus_error *error) {
  if (sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
    return "no notification service on the session bus";
  if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY) ||
      sd_bus_error_has_name(error, SD_BUS_ERROR_TIMEOUT))
    return "the notification service did not answer";
  return std::string("the notification service failed: ") +
         (error->message != nullptr ? error->message : error->name);
}

std::uint64_t MonotonicUsec() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

} // namespace

DesktopNotifier::~DesktopNotifier() { Disconnect(); }

void DesktopNotifier::Show(Notification notification) {
  m_wanted = std::move(notification);
  if (m_bus == nullptr) {
    // A new connection: the handshake goes out as the bus takes it, and the call once it is done.
    if (const int result = sd_bus_open_user(&m_bus); result < 0) {
      m_bus = nullptr;
      m_wanted.reset();
      Failed(std::string("no session bus (") + std::strerror(-result) + ")");
      return;
    }
    // The limit of every call made on the connection, GetCapabilities' included.
    sd_bus_set_method_call_timeout(m_bus, kAnswerTimeoutUsec);
    m_connectDue = MonotonicUsec() + kAnswerTimeoutUsec;
  }
  Send();
}

void DesktopNotifier::Send() {
  if (!m_wanted || m_calling || sd_bus_is_ready(m_bus) <= 0)
    return;
  if (m_capabilities == Capabilities::Unasked) {
    AskCapabilities();
    return;
  }
  // Without an answer the notification goes out as plain text; the next one asks again.
  if (m_capabilities == Capabilities::Unanswered)
    m_capabilities = Capabilities::Unasked;
  const Notification &wanted = *m_wanted;
  // D-Bus takes only UTF-8; the body may carry a folder's name.
  const std::string summary = ValidUtf8(wanted.summary);
  const std::string body =
      m_bodyMarkup ? EscapeMarkup(ValidUtf8(wanted.body)) : ValidUtf8(wanted.body);
  sd_bus_message *call = nullptr;
  int result =
      sd_bus_message_new_method_call(m_bus, &call, kService, kObject, kInterface, "Notify");
  // No actions; the hints: the desktop file that the service may match the notification to,
  // its category, that it need not be kept once it has gone, and its image (the icon again,
  // for services that take the icon for the application's).
  if (result >= 0) {
    result = sd_bus_message_append(
        call, "susssasa{sv}i", kApplicationName, m_shownId, wanted.icon.c_str(), summary.c_str(),
        body.c_str(), 0, 5, "desktop-entry", "s", kDesktopEntry, "category", "s",
        wanted.category.c_str(), "transient", "b", 1, "urgency", "y", kNormalUrgency, "image-path",
        "s", wanted.icon.c_str(), kServerDefaultExpiry);
  }
  if (result >= 0)
    result = sd_bus_call_async(m_bus, nullptr, call, OnReply, this, kAnswerTimeoutUsec);
  sd_bus_message_unref(call);
  m_wanted.reset();
  if (result < 0) {
    Failed(std::string("cannot call the notification service (") + std::strerror(-result) + ")");
    Disconnect();
    return;
  }
  m_calling = true;
}

void DesktopNotifier::AskCapabilities() {
  const int result = sd_bus_call_method_async(m_bus, nullptr, kService, kObject, kInterface,
                                              "GetCapabilities", OnCapabilities, this, "");
  if (result < 0) {
    m_wanted.reset();
    Failed(std::string("cannot call the notification service (") + std::strerror(-result) + ")");
    Disconnect();
    return;
  }
  m_calling = true;
}

int DesktopNotifier::Descriptor() const { return m_bus != nullptr ? sd_bus_get_fd(m_bus) : -1; }

short DesktopNotifier::Events() const {
  const int events = m_bus != nullptr ? sd_bus_get_events(m_bus) : 0;
  return static_cast<short>(events > 0 ? events : 0);
}

int DesktopNotifier::TimeoutMs() const {
  std::uint64_t due = UINT64_MAX;
  if (m_bus == nullptr || sd_bus_get_timeout(m_bus, &due) < 0)
    due = UINT64_MAX;
  if (m_bus != nullptr && sd_bus_is_ready(m_bus) <= 0 && m_connectDue < due)
    due = m_connectDue;
  if (due == UINT64_MAX)
    return -1;
  const std::uint64_t now = MonotonicUsec();
  if (due <= now)
    return 0;
  const std::uint64_t ms = (due - now + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void DesktopNotifier::Process() {
  if (m_bus == nullptr)
    return;
  int result;
  while ((result = sd_bus_process(m_bus, nullptr)) > 0) {
  }
  if (result < 0) {
    Failed("the session bus has gone");
    Disconnect();
  } else if (sd_bus_is_ready(m_bus) > 0) {
    Send();
  } else if (MonotonicUsec() >= m_connectDue) {
    Failed("the session bus did not answer");
    Disconnect();
  }
}

bool DesktopNotifier::Answered(sd_bus_message *reply) {
  m_calling = false;
  // A connection that is closing answers every call itself; Process reports it once.
  if (sd_bus_is_open(sd_bus_message_get_bus(reply)) <= 0)
    return false;
  if (const sd_bus_error *error = sd_bus_message_get_error(reply); error != nullptr) {
    Failed(Reason(error));
    return false;
  }
  return true;
}

int DesktopNotifier::OnCapabilities(sd_bus_message *reply, void *self, sd_bus_error *) {
  auto *notifier = static_cast<DesktopNotifier *>(self);
  notifier->m_calling = false;
  // A service without the method announces nothing: it gets plain text. Any other failure is
  // not reported here: the notification that waited for the answer goes out as plain text,
  // and its own answer tells whether the service is there.
  if (sd_bus_message_is_method_error(reply, SD_BUS_ERROR_UNKNOWN_METHOD) > 0) {
    notifier->m_capabilities = Capabilities::Known;
    return 0;
  }
  if (sd_bus_message_get_error(reply) != nullptr) {
    notifier->m_capabilities = Capabilities::Unanswered;
    return 0;
  }
  notifier->m_capabilities = Capabilities::Known;
  if (sd_bus_message_enter_container(reply, 'a', "s") < 0)
    return 0;
  const char *capability = nullptr;
  while (sd_bus_message_read(reply, "s", &capability) > 0) {
    if (std::string_view(capability) == "body-markup")
      notifier->m_bodyMarkup = true;
  }
  return 0;
}

int DesktopNotifier::OnReply(sd_bus_message *reply, void *self, sd_bus_error *) {
  auto *notifier = static_cast<DesktopNotifier *>(self);
  if (!notifier->Answered(reply))
    return 0;
  std::uint32_t id = 0;
  if (sd_bus_message_read(reply, "u", &id) >= 0)
    notifier->m_shownId = id;
  notifier->m_reported.clear();
  return 0;
}

void DesktopNotifier::Failed(const std::string &reason) {
  if (reason == m_reported)
    return;
  m_reported = reason;
  platform::WriteErrorLine("desktop notification not shown: " + reason);
}

void DesktopNotifier::Disconnect() {
  // Pending answers are dropped with the connection, and what waited for it: nothing waits for
  // them.
  m_bus = sd_bus_close_unref(m_bus);
  m_wanted.reset();
  m_calling = false;
  m_capabilities = Capabilities::Unasked;
  m_bodyMarkup = false;
}

} // namespace companion
