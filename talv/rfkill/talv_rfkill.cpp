// The rfkill TALV.dll: answers the status requests from the Linux kernel's rfkill devices, so that
// velmira reports and switches the machine's real wireless-LAN and Bluetooth radios.
#include "talv/common/refusal.h"
#include "talv/common/request_kind.h"
#include "talv/rfkill/rfkill_device.h"

namespace {

int Refuse(const std::string &reason) { return talv::Refuse("rfkill", reason.c_str()); }

} // namespace

extern "C" TALV_EXPORT int TALV_CALL TALVEvaluate(HardwareRequest request) {
  const talv::RequestKind kind = talv::KindOf(request);
  if (kind == talv::RequestKind::Unknown)
    return Refuse("unknown request");

  const std::string path = rfkill::DevicePath();
  if (const std::string refusal = rfkill::StandInRefusal(path); !refusal.empty())
    return Refuse(refusal);
  std::string error;
  rfkill::DeviceSet devices;
  if (!rfkill::ReadDevices(path, &devices, &error))
    return Refuse(error);
  if (kind == talv::RequestKind::Read) {
    talv::Answer(request, devices.StatusByte());
    return 0;
  }

  rfkill_event records[2];
  const std::size_t count = devices.SwitchRecords(talv::WrittenStatus(request), records);
  if (!rfkill::WriteRecords(path, records, count, &error))
    return Refuse(error);
  return 0;
}
