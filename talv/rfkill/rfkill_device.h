// The rfkill device: /dev/rfkill, or the file that TALV_RFKILL_DEVICE names (records back to
// back, as the kernel serves them).
#pragma once

#include "talv/rfkill/rfkill_state.h"

#include <cstddef>
#include <string>

namespace rfkill {

/// TALV_RFKILL_DEVICE when set, else /dev/rfkill.
std::string DevicePath();

// Each returns false with the reason, for one line on standard error, in `error`.

/// Reads every record the device has into `devices`. A device node that does not exist means
/// no radios.
bool ReadDevices(const std::string &path, DeviceSet *devices, std::string *error);

/// Writes `count` records to the device.
bool WriteRecords(const std::string &path, const rfkill_event *records, std::size_t count,
                  std::string *error);

} // namespace rfkill
