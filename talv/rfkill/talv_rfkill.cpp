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
  std::string error;
  std::uint8_t status;
  if (!rfkill::ReadStatus(path, &status, &error))
    return Refuse(error);
  if (kind == talv::RequestKind::Read) {
    talv::Answer(request, status);
    return 0;
  }

  // Only the two enable bits can change; presence and the kill switch are the hardware's.
  rfkill_event records[2];
  const std::size_t count = rfkill::SwitchRecords(status, talv::WrittenStatus(request), records);
  if (!rfkill::WriteRecords(path, records, count, &error))
    return Refuse(error);
  return 0;
}
