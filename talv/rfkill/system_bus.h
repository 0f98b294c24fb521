// A short connection to the D-Bus system bus, through sd-bus, for asking the desktop's radio
// daemons (NetworkManager, BlueZ). It lives for one request: nothing stays connected.
//
// libsystemd.so.0 is loaded only when a system bus is there, not with the library: loading it
// costs about three times what a whole `velmira /get` costs otherwise, which machines without a
// system bus (servers, containers, minimal installs) would pay for nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <systemd/sd-bus.h>

namespace rfkill {

/// The sd-bus functions used here, from libsystemd.so.0.
struct SdBus {
  decltype(&sd_bus_new) busNew;
  decltype(&sd_bus_set_address) setAddress;
  decltype(&sd_bus_set_bus_client) setBusClient;
  decltype(&sd_bus_set_method_call_timeout) setMethodCallTimeout;
  decltype(&sd_bus_start) start;
  decltype(&sd_bus_is_ready) isReady;
  decltype(&sd_bus_is_open) isOpen;
  decltype(&sd_bus_process) process;
  decltype(&sd_bus_wait) wait;
  decltype(&sd_bus_close_unref) closeUnref;
  decltype(&sd_bus_message_new_method_call) newMethodCall;
  decltype(&sd_bus_message_set_auto_start) setAutoStart;
  decltype(&sd_bus_message_append) append;
  decltype(&sd_bus_call_async) callAsync;
  decltype(&sd_bus_slot_unref) slotUnref;
  decltype(&sd_bus_message_ref) messageRef;
  decltype(&sd_bus_message_unref) messageUnref;
  decltype(&sd_bus_message_get_error) getError;
  decltype(&sd_bus_message_enter_container) enterContainer;
  decltype(&sd_bus_message_exit_container) exitContainer;
  decltype(&sd_bus_message_read) read;
  decltype(&sd_bus_message_skip) skip;
};

/// How long the bus, and each daemon, may take to answer.
inline constexpr std::uint64_t kAnswerLimitUsec = 5'000'000;
/// The same, as the text of a refusal.
inline constexpr char kAnswerLimitText[] = "5 seconds";

/// When a call's answer is due: every call has one, by default the answer limit from when it
/// goes out; a task of several calls may give them one for the whole.
using Deadline = std::chrono::steady_clock::time_point;

/// The answer limit from now.
inline Deadline AnswerDeadline() {
  return std::chrono::steady_clock::now() + std::chrono::microseconds(kAnswerLimitUsec);
}

/// A daemon as the library asks it: its name for people, and its name on the bus.
struct Daemon {
  const char *name;    // "NetworkManager"
  const char *busName; // "org.freedesktop.NetworkManager"
};

class SystemBus {
public:
  SystemBus() = default;
  ~SystemBus();
  SystemBus(const SystemBus &) = delete;
  SystemBus &operator=(const SystemBus &) = delete;

  enum class Open { Connected, NoBus, Failed };
  /// Connects, within the answer limit. NoBus where no system bus socket exists, nothing
  /// listens on it, or libsystemd.so.0 is not installed: then no daemon can be asked. Failed,
  /// with the reason in `error`, when the bus or the library is there but cannot be used (a
  /// socket that cannot be looked at, a library that does not load), or the connection fails.
  Open Connect(std::string *error);

  enum class Answer { Answered, Absent, Failed };
  // Each call below is made without starting the daemon on demand: Absent when it is not
  // running. Failed, with the reason in `error`, when it answers with an error ("<daemon>:
  // <error name>: <message>"), not by `deadline` ("<daemon> did not answer within 5 seconds"),
  // or leaves the bus before it answers ("<daemon> has stopped"). A signal that interrupts the
  // wait for the answer is not a failure: the wait goes on until the deadline. An answer that
  // has come is read before the deadline counts, however late the run looks (it may have been
  // stopped and continued).

  /// Calls `member` without arguments; the caller owns `*reply` once Answered.
  Answer Call(const Daemon &daemon, const char *path, const char *interface, const char *member,
              sd_bus_message **reply, std::string *error, Deadline deadline = AnswerDeadline());
  /// Reads the boolean property `property`.
  Answer GetBool(const Daemon &daemon, const char *path, const char *interface,
                 const char *property, bool *value, std::string *error,
                 Deadline deadline = AnswerDeadline());
  /// Sets the boolean property `property`.
  Answer SetBool(const Daemon &daemon, const char *path, const char *interface,
                 const char *property, bool value, std::string *error,
                 Deadline deadline = AnswerDeadline());

  /// The functions, for reading a reply; valid once connected.
  const SdBus &api() const { return *m_api; }

private:
  sd_bus_message *NewCall(const Daemon &daemon, const char *path, const char *interface,
                          const char *member);
  Answer Send(const Daemon &daemon, sd_bus_message *call, sd_bus_message **reply,
              std::string *error, Deadline deadline);

  const SdBus *m_api = nullptr;
  sd_bus *m_bus = nullptr;
};

} // namespace rfkill
