// The simulator TALV.dll: answers the status requests from a state file instead of hardware.
// A write changes the two enable bits only; presence and the kill switch are facts of the
// hardware, simulated by editing the file.
#include "talv/common/refusal.h"
#include "talv/common/request_kind.h"
#include "talv/sim/sim_state.h"

#include <string>

namespace {

constexpr std::uint8_t kEnableBits = 0x03;

int Refuse(const std::string &reason) { return talv::Refuse("simulator", reason.c_str()); }

} // namespace

extern "C" TALV_EXPORT int TALV_CALL TALVEvaluate(HardwareRequest request) {
  const talv::RequestKind kind = talv::KindOf(request);
  if (kind == talv::RequestKind::Unknown)
    return Refuse("unknown request");

  std::string path, error;
  if (!sim::StatePath(&path, &error))
    return Refuse(error);
  if (kind == talv::RequestKind::Read) {
    std::uint8_t status;
    if (!sim::ReadState(path, &status, &error))
      return Refuse(error);
    talv::Answer(request, status);
    return 0;
  }
  if (!sim::UpdateState(path, talv::WrittenStatus(request), kEnableBits, &error))
    return Refuse(error);
  return 0;
}
