// libFuzzer target: the rfkill library's reading of the device, from the records to the status
// byte, and the records it writes for a switch.
//
// Input: the device's content, records back to back as the kernel serves them (a final partial
// record included). The content is read through the library's own ReadDevices from a memory
// file; for each of the four switches the records are written back to the same file and read
// again, as the kernel would echo them.
#include "talv/rfkill/rfkill_device.h"

#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::uint8_t kEnableBits = 0x03;
constexpr std::uint8_t kPresenceBits = 0x0C;
constexpr std::size_t kRecordSize = sizeof(rfkill_event);

void Require(bool condition) {
  if (!condition)
    std::abort();
}

/// A memory file that stands in for the device, opened again by its /proc path at each use.
class DeviceFile {
public:
  DeviceFile() : m_fd(memfd_create("rfkill", MFD_CLOEXEC)) {
    Require(m_fd >= 0);
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
  const std::string &path() const { return m_path; }
  void Fill(const std::uint8_t *data, std::size_t size) {
    Require(ftruncate(m_fd, 0) == 0);
    Require(pwrite(m_fd, data, size, 0) == static_cast<ssize_t>(size));
  }

private:
  int m_fd;
  std::string m_path;
};

/// Reads the file; a failure must say so, naming the file, and an answer must say nothing.
bool Read(const std::string &path, rfkill::DeviceSet *devices) {
  std::string error;
  const bool ok = rfkill::ReadDevices(path, devices, &error);
  Require(ok == error.empty());
  Require(ok || error.rfind(path + ": ", 0) == 0);
  return ok;
}

/// Bits 5-7 clear, and a radio is on only where it is present.
void RequireValidStatus(std::uint8_t status) {
  Require((status & 0xE0) == 0);
  Require((status & kEnableBits & ~(status >> 2)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static DeviceFile device;
  device.Fill(data, size);
  rfkill::DeviceSet devices;
  const bool ok = Read(device.path(), &devices);
  // A partial record is never taken for a whole one, nor dropped.
  if (size % kRecordSize != 0)
    Require(!ok);
  if (!ok)
    return 0;
  const std::uint8_t status = devices.StatusByte();
  RequireValidStatus(status);

  for (std::uint8_t wanted = 0; wanted <= kEnableBits; ++wanted) {
    rfkill_event records[2];
    const std::size_t count = devices.SwitchRecords(wanted, records);
    Require(count <= 2);
    for (std::size_t i = 0; i < count; ++i)
      Require(records[i].op == RFKILL_OP_CHANGE_ALL && records[i].hard == 0 &&
              (records[i].type == RFKILL_TYPE_WLAN || records[i].type == RFKILL_TYPE_BLUETOOTH));
    // A record for each present radio that reads otherwise than wanted, perhaps for one that
    // reads as wanted (one of its devices runs while another is blocked), never for a radio
    // that is not there.
    const std::uint8_t present = (status & kPresenceBits) >> 2;
    Require(count >= static_cast<std::size_t>(
                         __builtin_popcount((status ^ wanted) & present & kEnableBits)));
    Require(count <= static_cast<std::size_t>(__builtin_popcount(present)));

    device.Fill(data, size);
    std::string error;
    Require(rfkill::WriteRecords(device.path(), records, count, &error));
    rfkill::DeviceSet switched;
    Require(Read(device.path(), &switched));
    // Each present radio is now as wanted; presence and the kill switch are untouched, and
    // there is nothing left to write.
    const std::uint8_t after = switched.StatusByte();
    RequireValidStatus(after);
    Require((after & ~kEnableBits) == (status & ~kEnableBits));
    Require((after & kEnableBits) == (wanted & present));
    rfkill_event again[2];
    Require(switched.SwitchRecords(wanted, again) == 0);
  }
  return 0;
}
