#include "companion/linux/companion.h"

#include "platform/companion_folder_posix.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace companion {
namespace {

/// What holds the name at `address` that a bind found in use: EADDRINUSE for a live datagram
/// socket, EPROTOTYPE for a live socket of another type; 0 when the socket file is left over from
/// a companion that has gone, and has been removed.
int Holder(const platform::SocketAddress &address) {
  const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0)
    return errno;
  int cause = connect(probe, address.get(), address.length) == 0 ? EADDRINUSE : errno;
  close(probe);
  struct stat status;
  if (cause == ECONNREFUSED && lstat(address.path(), &status) == 0 && S_ISSOCK(status.st_mode))
    cause = unlink(address.path()) == 0 ? 0 : errno;
  return cause;
}

/// A datagram socket bound to `address`, its file in `name`; -1 with the reason in `error` and
/// `*held` set when a live socket of the same kind holds the name.
int Bind(const platform::SocketAddress &address, BoundName *name, std::string *error, bool *held) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = shared::SystemReason(errno);
    return -1;
  }
  int cause = bind(fd, address.get(), address.length) == 0 ? 0 : errno;
  if (cause == EADDRINUSE && (cause = Holder(address)) == 0)
    cause = bind(fd, address.get(), address.length) == 0 ? 0 : errno;
  // The file that the bind made, before anybody else can put another in its place: the
  // folder is the user's alone.
  struct stat status;
  if (cause == 0 && lstat(address.path(), &status) != 0)
    cause = errno;
  if (cause == 0) {
    // CompanionSocketAddress has made sure that the path fits.
    std::strncpy(name->path, address.path(), sizeof name->path - 1);
    name->path[sizeof name->path - 1] = '\0';
    name->device = status.st_dev;
    name->inode = status.st_ino;
    return fd;
  }
  close(fd);
  *held = cause == EADDRINUSE;
  *error = std::string(address.path()) + ": " +
           (cause == EADDRINUSE   ? "the name is held already"
            : cause == EPROTOTYPE ? "the name is held by an object of another kind"
                                  : shared::SystemReason(cause));
  return -1;
}

/// The user's socket `name`, bound; -1 with the reason in `error`, and `*held` set when a live
/// socket holds the name.
int BindName(const char *name, BoundName *bound, std::string *error, bool *held) {
  *held = false;
  platform::SocketAddress address;
  if (!platform::CompanionSocketAddress(name, platform::FolderUse::Create, &address, error))
    return -1;
  return Bind(address, bound, error, held);
}

} // namespace

void RemoveBoundName(const BoundName &name) {
  // A companion that started after this one's folder was removed (at logout, say) has bound
  // its own socket at the same path: that one stays.
  struct stat status;
  if (name.path[0] != '\0' && lstat(name.path, &status) == 0 && status.st_dev == name.device &&
      status.st_ino == name.inode)
    unlink(name.path);
}

std::unique_ptr<CompanionWindow> CompanionWindow::Register(std::string *error, bool *running) {
  BoundName name = {};
  bool held = false;
  const int fd = BindName(kWindowClass, &name, error, &held);
  if (running != nullptr)
    *running = held;
  return fd < 0 ? nullptr : std::unique_ptr<CompanionWindow>(new CompanionWindow(fd, name));
}

// The name goes with the socket, as a Windows object's name goes with its last handle.
CompanionWindow::~CompanionWindow() {
  RemoveBoundName(m_name);
  close(m_socket);
}

std::unique_ptr<NotifyEvent> NotifyEvent::Create(ResetMode mode, std::string *error) {
  BoundName name = {};
  bool held = false;
  const int fd = BindName(kEventName, &name, error, &held);
  return fd < 0 ? nullptr : std::unique_ptr<NotifyEvent>(new NotifyEvent(fd, name, mode));
}

NotifyEvent::~NotifyEvent() {
  RemoveBoundName(m_name);
  close(m_socket);
}

bool NotifyEvent::Wait(int timeoutMs) {
  pollfd ready = {m_socket, POLLIN, 0};
  int result;
  do
    result = poll(&ready, 1, timeoutMs);
  while (result < 0 && errno == EINTR);
  if (result <= 0)
    return false;
  if (m_mode == ResetMode::Automatic)
    Reset();
  return true;
}

void NotifyEvent::Reset() {
  // Signals that came while the event was signalled already add nothing: drain them all.
  char signal;
  while (recv(m_socket, &signal, sizeof signal, MSG_DONTWAIT) >= 0) {
  }
}

} // namespace companion
