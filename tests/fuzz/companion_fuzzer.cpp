// libFuzzer target: what reaches a running companion through its sockets. A real companion
// (CompanionWindow and NotifyEvent, in a companion folder of the run's own) meets the datagrams,
// signals and connections that the input describes, and must keep to what velmira relies on:
// its presence is always found, and its event is signalled exactly when a signal has come since
// it was last waited on (automatic reset) or reset.
//
// Input: one byte of mode (bit 0: manual reset), then operations, one byte each, some with
// arguments: 0 a presence probe as velmira makes it; 1 and 2 a datagram, its length in the next
// byte and its content in the bytes after, to the event or to the presence; 3 velmira's signal;
// 4 a stream or sequenced-packet connection (bit 0 of the next byte) to the event or the
// presence (bit 1); 5 a wait that does not block; 6 a reset; 7 the companion starting again,
// after one that crashed when bit 0 of the next byte is set (its event's socket file is left).
#include "companion/linux/companion.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void Require(bool condition) {
  if (!condition)
    std::abort();
}

/// A runtime folder of the run's own, so that the companion's sockets are nobody else's.
class RuntimeFolder {
public:
  RuntimeFolder() {
    const char *temporary = std::getenv("TMPDIR");
    m_folder = std::string(temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp") +
               "/companion-fuzz-XXXXXX";
    Require(mkdtemp(m_folder.data()) != nullptr);
    Require(setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1) == 0);
  }
  ~RuntimeFolder() {
    rmdir((m_folder + "/velmira").c_str());
    rmdir(m_folder.c_str());
  }

private:
  std::string m_folder;
};

sockaddr_un Address(const std::string &path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  Require(path.size() < sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

/// Sends one datagram to `path` from a socket of its own, without waiting; returns errno, or 0.
int SendDatagram(const std::string &path, const std::uint8_t *data, std::size_t size) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Require(fd >= 0);
  const sockaddr_un address = Address(path);
  const ssize_t sent = sendto(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr *>(&address), sizeof address);
  const int cause = sent < 0 ? errno : 0;
  close(fd);
  return cause;
}

/// Connects a socket of `type` to `path`; true when the connection was made.
bool Connects(const std::string &path, int type) {
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  Require(fd >= 0);
  const sockaddr_un address = Address(path);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ||
      errno == EINPROGRESS;
  close(fd);
  return connected;
}

/// A socket file at `path` that nothing holds, as a companion that crashed leaves it.
void LeaveSocketFile(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Require(fd >= 0);
  const sockaddr_un address = Address(path);
  Require(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
  close(fd);
}

class Companion {
public:
  explicit Companion(companion::ResetMode mode) : m_mode(mode) {
    std::string error;
    m_window = companion::CompanionWindow::Register(&error);
    Require(m_window != nullptr);
    Start(false);
  }
  void Start(bool afterCrash) {
    std::string path = m_event ? m_event->path() : std::string();
    m_event.reset();
    if (afterCrash && !path.empty())
      LeaveSocketFile(path);
    std::string error;
    m_event = companion::NotifyEvent::Create(m_mode, &error);
    Require(m_event != nullptr);
    m_pending = false;
  }

  /// A datagram of any content to the event is a signal. One the event cannot take is lost
  /// only while an earlier one still waits: the event is signalled already.
  void Signal(const std::uint8_t *data, std::size_t size) {
    const int cause = SendDatagram(m_event->path(), data, size);
    Require(cause == 0 || (cause == EAGAIN && m_pending));
    m_pending = true;
  }
  void ToPresence(const std::uint8_t *data, std::size_t size) {
    const int cause = SendDatagram(m_window->path(), data, size);
    Require(cause == 0 || cause == EAGAIN);
  }
  void Connect(int type, bool toEvent) {
    Require(!Connects(toEvent ? m_event->path() : m_window->path(), type));
  }
  void Wait() {
    Require(m_event->Wait(0) == m_pending);
    if (m_mode == companion::ResetMode::Automatic)
      m_pending = false;
  }
  void Reset() {
    m_event->Reset();
    m_pending = false;
  }

private:
  companion::ResetMode m_mode;
  std::unique_ptr<companion::CompanionWindow> m_window;
  std::unique_ptr<companion::NotifyEvent> m_event;
  bool m_pending = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const RuntimeFolder folder;
  if (size == 0)
    return 0;
  Companion companion((data[0] & 1) != 0 ? companion::ResetMode::Manual
                                         : companion::ResetMode::Automatic);
  static const std::uint8_t kSignal = 1;
  for (std::size_t i = 1; i < size;) {
    const std::uint8_t operation = data[i++] % 8;
    const std::uint8_t argument = i < size ? data[i] : 0;
    switch (operation) {
    case 0:
      Require(platform::CompanionWindowExists(companion::kWindowClass));
      break;
    case 1:
    case 2: {
      i += i < size ? 1 : 0;
      const std::size_t length = std::min<std::size_t>(argument, size - i);
      if (operation == 1)
        companion.Signal(data + i, length);
      else
        companion.ToPresence(data + i, length);
      i += length;
      break;
    }
    case 3:
      companion.Signal(&kSignal, 1);
      break;
    case 4:
      i += i < size ? 1 : 0;
      companion.Connect((argument & 1) != 0 ? SOCK_SEQPACKET : SOCK_STREAM, (argument & 2) != 0);
      break;
    case 5:
      companion.Wait();
      break;
    case 6:
      companion.Reset();
      break;
    default:
      i += i < size ? 1 : 0;
      companion.Start((argument & 1) != 0);
      break;
    }
  }
  // Whatever came, the presence is still found.
  Require(platform::CompanionWindowExists(companion::kWindowClass));
  return 0;
}
