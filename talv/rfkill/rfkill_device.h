// The rfkill device: /dev/rfkill, or the file that TALV_RFKILL_DEVICE names to stand in for it
// in tests (records back to back, as the kernel serves them).
#pragma once

#include "talv/rfkill/rfkill_state.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace rfkill {

/// The kernel's device.
inline constexpr char kDevice[] = "/dev/rfkill";

/// TALV_RFKILL_DEVICE when set, else /dev/rfkill.
std::string DevicePath();

/// Why this process may not use the stand-in `path`, or empty: a privileged run
/// (talv::PrivilegedRun) takes none. /dev/rfkill itself is always allowed.
std::string StandInRefusal(const std::string &path);

/// Opens the rfkill device at `path` for `flags`, without blocking. /dev/rfkill must be a
/// character device. Anything else is a stand-in and must be of type `standIn` (S_IFREG or
/// S_IFIFO): that is decided before it is opened, on what the name holds itself, never through a
/// symbolic link, because opening a device may act on it (a terminal multiplexer allocates, a
/// watchdog starts). Returns -1 with the reason in `error`; errno is ENOENT when nothing is
/// there.
int OpenDevice(const std::string &path, int flags, mode_t standIn, const char *what,
               std::string *error);

// Each returns false with the reason, for one line on standard error, in `error`.

/// Reads every record the device has into `devices`. A device node that does not exist means
/// no radios.
bool ReadDevices(const std::string &path, DeviceSet *devices, std::string *error);

/// Writes `count` records to the device.
bool WriteRecords(const std::string &path, const rfkill_event *records, std::size_t count,
                  std::string *error);

} // namespace rfkill
