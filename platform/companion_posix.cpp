// The companion program on POSIX systems. Its "window" is a datagram socket bound to the window
// class name in the user's companion folder; its named event is a datagram socket bound to the
// event name there, which a signaller reaches by sending it one byte.
#include "platform/companion_folder_posix.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

struct NamedEvent {
  int socket; // connected to the companion's event; -1 when nobody holds the event
};

namespace {

int DatagramSocket() { return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

} // namespace

bool CompanionWindowExists(const char *className) {
  SocketAddress address;
  std::string ignored;
  if (!CompanionSocketAddress(className, FolderUse::Find, &address, &ignored))
    return false;
  const int probe = DatagramSocket();
  if (probe < 0)
    return false;
  // Connecting a datagram socket sends nothing: it only finds the peer.
  const bool found = connect(probe, address.get(), address.length) == 0;
  close(probe);
  return found;
}

NamedEvent *OpenOrCreateEvent(const char *name, std::string *error) {
  SocketAddress address;
  int fd = -1;
  if (CompanionSocketAddress(name, FolderUse::Find, &address, error)) {
    fd = DatagramSocket();
    if (fd < 0) {
      *error = shared::SystemReason(errno);
      return nullptr;
    }
    if (connect(fd, address.get(), address.length) != 0) {
      const int cause = errno;
      close(fd);
      fd = -1;
      // No socket (or a stale one a companion left behind): nobody holds the event, so the
      // event velmira would create has nobody to wake. Nothing needs to be made for it.
      if (cause != ENOENT && cause != ECONNREFUSED) {
        *error = cause == EPROTOTYPE ? "the name is held by an object of another kind"
                                     : shared::SystemReason(cause);
        return nullptr;
      }
    }
  } else if (!error->empty()) {
    return nullptr;
  }
  auto *event = new (std::nothrow) NamedEvent{fd};
  if (event == nullptr) {
    if (fd >= 0)
      close(fd);
    *error = std::strerror(ENOMEM);
  }
  return event;
}

void SetNamedEvent(NamedEvent *event) {
  if (event->socket < 0)
    return;
  const char signal = 1;
  (void)send(event->socket, &signal, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace platform
