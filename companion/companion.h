// The companion side of Velmira's notification on Linux, for a desktop program that wants to
// hear when velmira has switched the radios (and for the tests).
//
// A running companion holds a CompanionWindow, which velmira finds by its class name, and
// usually a NotifyEvent, which velmira signals after every switch. Both are sockets in the
// user's own companion folder (platform/companion_folder_posix.h): only velmira runs of the
// same user see and wake them.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace companion {

inline constexpr char kWindowClass[] = "VelmiraClass";
inline constexpr char kEventName[] = "VelmiraNotifyEvent";

/// The companion's presence: velmira notifies only while one exists.
class CompanionWindow {
public:
  /// Registers the presence; null with the reason in `error` when another companion holds it.
  static std::unique_ptr<CompanionWindow> Register(std::string *error);
  ~CompanionWindow();
  CompanionWindow(const CompanionWindow &) = delete;
  /// The socket's path, for a signal handler that must take it along.
  const std::string &path() const { return m_path; }
  CompanionWindow &operator=(const CompanionWindow &) = delete;

private:
  CompanionWindow(int socket, std::string path) : m_socket(socket), m_path(std::move(path)) {}
  int m_socket;
  std::string m_path;
};

enum class ResetMode { Automatic, Manual };

/// The named event "VelmiraNotifyEvent", created not signalled.
class NotifyEvent {
public:
  static std::unique_ptr<NotifyEvent> Create(ResetMode mode, std::string *error);
  ~NotifyEvent();
  NotifyEvent(const NotifyEvent &) = delete;
  /// The socket's path, for a signal handler that must take it along.
  const std::string &path() const { return m_path; }
  NotifyEvent &operator=(const NotifyEvent &) = delete;

  /// Waits up to `timeoutMs` (negative: for ever) for the event to be signalled. Returns true
  /// when it is; an automatic-reset event is then non-signalled again, a manual-reset one stays
  /// signalled until Reset.
  bool Wait(int timeoutMs);
  /// Returns the event to non-signalled.
  void Reset();
  /// Readable while the event is signalled, for a caller that polls it among others.
  int descriptor() const { return m_socket; }

private:
  NotifyEvent(int socket, std::string path, ResetMode mode)
      : m_socket(socket), m_path(std::move(path)), m_mode(mode) {}
  int m_socket;
  std::string m_path;
  ResetMode m_mode;
};

} // namespace companion
