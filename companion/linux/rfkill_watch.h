// The kernel's rfkill events, as `rfkill event` reads them: every change of a radio's soft or
// hard block, whoever made it (a hotkey, the kill switch, rfkill, the desktop, velmira).
#pragma once

#include "talv/rfkill/rfkill_state.h"

#include <cstddef>
#include <memory>
#include <string>

namespace companion {

class RfkillWatch {
public:
  /// Opens the rfkill device read only (a character device, or a FIFO standing in for it) and
  /// takes in the records it holds: the kernel queues one for each device on open. Null with
  /// the reason in `error` when it cannot be read.
  static std::unique_ptr<RfkillWatch> Open(const std::string &path, std::string *error);
  ~RfkillWatch();
  RfkillWatch(const RfkillWatch &) = delete;
  RfkillWatch &operator=(const RfkillWatch &) = delete;

  /// Readable when records have come.
  int descriptor() const { return m_fd; }

  enum class Read { Unchanged, Changed, Ended };
  /// Takes in every record that has come. Changed when the radio status byte they give has
  /// changed, or when a record could not be understood (the radios may have changed then too);
  /// Ended, with the reason in `error`, when the stream has ended or failed.
  Read Drain(std::string *error);

private:
  RfkillWatch(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

  int m_fd;
  std::string m_path;
  rfkill::DeviceSet m_devices;
  unsigned char m_record[sizeof(rfkill_event)] = {}; // a record that has come in part
  std::size_t m_have = 0;
};

} // namespace companion
