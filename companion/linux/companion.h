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
#include <sys/types.h>
#include <sys/un.h>
#include <utility>

namespace companion {

/// The socket file that a companion bound: its path, and the file's device and inode, which
/// tell it from a socket that another companion bound at the same path later. Plain data, so
/// that a signal handler may keep a copy for as long as the process lives.
struct BoundName {
  char path[sizeof(sockaddr_un::sun_path)];
  dev_t device;
  ino_t inode;
};

/// Removes the socket file at `name`'s path when it is still the one that was bound there, and
/// leaves anybody else's alone. Safe in a signal handler.
void RemoveBoundName(const BoundName &name);

inline constexpr char kWindowClass[] = "VelmiraClass";
inline constexpr char kEventName[] = "VelmiraNotifyEvent";

/// The companion's presence: velmira notifies only while one exists.
class CompanionWindow {
public:
  /// Registers the presence; null with the reason in `error` when it cannot, and `*running`
  /// (unless null) set when that is because another companion of the user holds it.
  static std::unique_ptr<CompanionWindow> Register(std::string *error, bool *running = nullptr);
  ~CompanionWindow();
  CompanionWindow(const CompanionWindow &) = delete;
  /// The socket's path.
  std::string path() const { return m_name.path; }
  /// The socket's file, for a signal handler to keep a copy of.
  const BoundName &name() const { return m_name; }
  CompanionWindow &operator=(const CompanionWindow &) = delete;

private:
  CompanionWindow(int socket, const BoundName &name) : m_socket(socket), m_name(name) {}
  int m_socket;
  BoundName m_name;
};

enum class ResetMode { Automatic, Manual };

/// The named event "VelmiraNotifyEvent", created not signalled.
class NotifyEvent {
public:
  static std::unique_ptr<NotifyEvent> Create(ResetMode mode, std::string *error);
  ~NotifyEvent();
  NotifyEvent(const NotifyEvent &) = delete;
  /// The socket's path.
  std::string path() const { return m_name.path; }
  /// The socket's file, for a signal handler to keep a copy of.
  const BoundName &name() const { return m_name; }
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
  NotifyEvent(int socket, const BoundName &name, ResetMode mode)
      : m_socket(socket), m_name(name), m_mode(mode) {}
  int m_socket;
  BoundName m_name;
  ResetMode m_mode;
};

} // namespace companion
