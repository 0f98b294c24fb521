#include "companion/linux/daemon_watch.h"
#include "talv/rfkill/system_bus_address.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace companion {
namespace {

/// How long the bus may take to take the connection and the subscriptions.
constexpr std::uint64_t kAnswerLimitUsec = 5'000'000;

// The daemons' own signals only: the bus delivers a broadcast signal for a sender given by its
// well-known name only when it comes from that name's owner, so that nobody else on the bus
// makes the companion read the radios. (sd-bus's own filtering, which knows no owners, lets a
// signal from any unique name through such a match: the bus's is the one that counts. A signal
// addressed to the companion passes no match rule at the bus: OnPropertiesChanged drops it.)
constexpr const char *kMatches[] = {
    "type='signal',sender='org.freedesktop.NetworkManager',"
    "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "path='/org/freedesktop/NetworkManager',arg0='org.freedesktop.NetworkManager'",
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',arg0='org.bluez.Adapter1'"};

/// The properties whose changes count: the rest (NetworkManager's connection state...) changes
/// nothing that velmira reports.
bool Counts(const char *property) {
  return std::strcmp(property, "WirelessEnabled") == 0 || std::strcmp(property, "Powered") == 0;
}

std::uint64_t NowUsec() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

/// Connects to `address` and waits, within the limit, for the bus to take the connection.
int Connect(const std::string &address, sd_bus **bus) {
  int result = sd_bus_new(bus);
  if (result < 0)
    return result;
  if ((result = sd_bus_set_address(*bus, address.c_str())) < 0 ||
      (result = sd_bus_set_bus_client(*bus, 1)) < 0 ||
      (result = sd_bus_set_method_call_timeout(*bus, kAnswerLimitUsec)) < 0 ||
      (result = sd_bus_start(*bus)) < 0)
    return result;
  const std::uint64_t deadline = NowUsec() + kAnswerLimitUsec;
  while (sd_bus_is_ready(*bus) == 0) {
    if ((result = sd_bus_process(*bus, nullptr)) < 0)
      return result;
    if (result > 0)
      continue;
    const std::uint64_t now = NowUsec();
    if (now >= deadline)
      return -ETIMEDOUT;
    if ((result = sd_bus_wait(*bus, deadline - now)) < 0 && result != -EINTR)
      return result;
  }
  return 0;
}

} // namespace

std::unique_ptr<DaemonWatch> DaemonWatch::Open(std::string *error) {
  error->clear();
  std::string address;
  if (!rfkill::SystemBusAddress(&address, error) || address.empty())
    return nullptr;
  sd_bus *bus = nullptr;
  int result = Connect(address, &bus);
  if (result == -ENOENT || result == -ECONNREFUSED) {
    sd_bus_close_unref(bus);
    return nullptr; // a socket file that nothing listens on
  }
  std::unique_ptr<DaemonWatch> watch(new DaemonWatch(bus));
  for (const char *match : kMatches)
    if (result >= 0)
      result = sd_bus_add_match(bus, nullptr, match, OnPropertiesChanged, watch.get());
  if (result < 0) {
    *error = std::string("the system bus: ") +
             (result == -ETIMEDOUT ? "no answer within 5 seconds" : std::strerror(-result));
    return nullptr;
  }
  // Waiting for the subscriptions may have queued messages: poll would not wake for them.
  std::string ignored;
  if (watch->Drain(&ignored) == Read::Ended) {
    *error = ignored;
    return nullptr;
  }
  return watch;
}

DaemonWatch::~DaemonWatch() { sd_bus_close_unref(m_bus); }

int DaemonWatch::descriptor() const { return sd_bus_get_fd(m_bus); }

short DaemonWatch::events() const {
  const int events = sd_bus_get_events(m_bus);
  return static_cast<short>(events < 0 ? 0 : events);
}

int DaemonWatch::OnPropertiesChanged(sd_bus_message *signal, void *self, sd_bus_error *) {
  auto *watch = static_cast<DaemonWatch *>(self);
  // The bus delivers a signal addressed to this connection whatever the match rules say, from
  // anybody who looked its name up; the daemons broadcast theirs, with no destination.
  if (sd_bus_message_get_destination(signal) != nullptr)
    return 0;
  // (s interface, a{sv} changed, as invalidated): a property in either counts.
  if (sd_bus_message_skip(signal, "s") < 0 ||
      sd_bus_message_enter_container(signal, 'a', "{sv}") < 0) {
    watch->m_changed = true; // not as the daemons send it: read the radios, to be safe
    return 0;
  }
  const char *name = nullptr;
  while (sd_bus_message_enter_container(signal, 'e', "sv") > 0) {
    if (sd_bus_message_read(signal, "s", &name) < 0 || sd_bus_message_skip(signal, "v") < 0 ||
        sd_bus_message_exit_container(signal) < 0)
      break;
    watch->m_changed |= Counts(name);
  }
  if (sd_bus_message_exit_container(signal) >= 0 &&
      sd_bus_message_enter_container(signal, 'a', "s") >= 0)
    while (sd_bus_message_read(signal, "s", &name) > 0)
      watch->m_changed |= Counts(name);
  return 0;
}

DaemonWatch::Read DaemonWatch::Drain(std::string *error) {
  int result;
  while ((result = sd_bus_process(m_bus, nullptr)) > 0) {
  }
  if (result < 0) {
    *error = std::string("the system bus: ") + std::strerror(-result);
    return Read::Ended;
  }
  const bool changed = m_changed;
  m_changed = false;
  return changed ? Read::Changed : Read::Unchanged;
}

} // namespace companion
