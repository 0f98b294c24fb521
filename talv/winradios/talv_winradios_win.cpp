// The Windows radios TALV.dll: answers the status requests from Windows.Devices.Radios, so that
// the 64-bit Velmira.exe reports and switches the Wi-Fi and Bluetooth radios of any Windows 10
// or 11 machine.
#include "talv/common/refusal.h"
#include "talv/common/request_kind.h"
#include "talv/winradios/windows_radios.h"

#include <string>

namespace {

int Refuse(const std::string &reason) { return talv::Refuse("Windows radios", reason.c_str()); }

/// Gives the radios that a failed write had already switched their states back, newest first,
/// and says in `error` how that went.
void SetBack(winradios::RadioSession *session, const std::vector<winradios::RadioReading> &before,
             const std::vector<winradios::RadioSwitch> &switched, std::string *error) {
  std::size_t failed = 0;
  for (auto it = switched.rbegin(); it != switched.rend(); ++it) {
    const std::int32_t state = before[it->index].state;
    std::string ignored;
    if ((state != winradios::RadioState_On && state != winradios::RadioState_Off) ||
        !session->SetState(it->index, state, &ignored))
      ++failed;
  }
  if (switched.empty())
    return;
  *error += failed == 0
                ? "; the radios it had switched are back as they were"
                : "; " + std::to_string(failed) + " of the " + std::to_string(switched.size()) +
                      " radios it had switched could not be set back";
}

} // namespace

extern "C" TALV_EXPORT int TALV_CALL TALVEvaluate(HardwareRequest request) {
  const talv::RequestKind kind = talv::KindOf(request);
  if (kind == talv::RequestKind::Unknown)
    return Refuse("unknown request");

  winradios::RadioSession session;
  std::vector<winradios::RadioReading> radios;
  std::string error;
  if (!session.Open(&error) || !session.ListRadios(&radios, &error))
    return Refuse(error);
  if (kind == talv::RequestKind::Read) {
    talv::Answer(request, winradios::StatusByte(radios));
    return 0;
  }

  const std::vector<winradios::RadioSwitch> switches =
      winradios::SwitchesFor(talv::WrittenStatus(request), radios);
  // Access is asked for only when something is to be switched: reading needs none.
  if (switches.empty())
    return 0;
  if (!session.RequestAccess(&error))
    return Refuse(error);
  for (std::size_t done = 0; done < switches.size(); ++done) {
    if (!session.SetState(switches[done].index, switches[done].state, &error)) {
      SetBack(&session, radios,
              std::vector<winradios::RadioSwitch>(switches.begin(), switches.begin() + done),
              &error);
      return Refuse(error);
    }
  }
  return 0;
}
