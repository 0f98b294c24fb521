#include "companion/linux/rfkill_watch.h"

#include "talv/common/file_linux.h"
#include "talv/rfkill/rfkill_device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace companion {

std::unique_ptr<RfkillWatch> RfkillWatch::Open(const std::string &path, std::string *error) {
  // Only read: a FIFO may stand in for the device in any run.
  const int fd = rfkill::OpenDevice(path, O_RDONLY, S_IFIFO, "cannot open", error);
  if (fd < 0)
    return nullptr;
  std::unique_ptr<RfkillWatch> watch(new RfkillWatch(fd, path));
  if (watch->Drain(error) == Read::Ended)
    return nullptr;
  return watch;
}

RfkillWatch::~RfkillWatch() { close(m_fd); }

RfkillWatch::Read RfkillWatch::Drain(std::string *error) {
  const std::uint8_t before = m_devices.StatusByte();
  bool misunderstood = false;
  for (;;) {
    // The kernel hands out one record per read, of the size asked for or its own, whichever
    // is smaller; a FIFO may hand out part of one.
    const ssize_t got = read(m_fd, m_record + m_have, sizeof m_record - m_have);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno == EAGAIN)
      break;
    if (got <= 0) {
      *error = got == 0 ? m_path + ": the rfkill events have ended"
                        : talv::FileError(m_path, "cannot read", errno);
      return Read::Ended;
    }
    m_have += static_cast<std::size_t>(got);
    if (m_have < sizeof m_record)
      continue;
    m_have = 0;
    rfkill_event record;
    std::memcpy(&record, m_record, sizeof record);
    misunderstood |= !m_devices.Apply(record);
  }
  return misunderstood || m_devices.StatusByte() != before ? Read::Changed : Read::Unchanged;
}

} // namespace companion
