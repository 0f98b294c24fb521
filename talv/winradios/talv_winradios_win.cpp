// The Windows radios TALV.dll: answers the status requests from Windows.Devices.Radios, so that
// the 64-bit Velmira.exe reports and switches the Wi-Fi and Bluetooth radios of any Windows 10
// or 11 machine.
#include "talv/common/refusal.h"
#include "talv/common/request_kind.h"
#include "talv/common/status_bits.h"
#include "talv/winradios/windows_radios.h"

#include <string>

namespace {

int Refuse(const std::string &reason) { return talv::Refuse("Windows radios", reason.c_str()); }

/// After a write that failed at its last switch: reads back, from each radio itself, every radio
/// the write switched or tried to switch, and gives each one that is no longer as it was its old
/// state again, newest first. A switch that failed may have acted all the same. Says in `error`
/// how that went.
void SetBack(winradios::RadioSession *session, const std::vector<winradios::RadioReading> &before,
             const std::vector<winradios::RadioSwitch> &tried, std::string *error) {
  std::size_t changed = 0, stuck = 0, unread = 0;
  for (auto it = tried.rbegin(); it != tried.rend(); ++it) {
    const std::int32_t was = before[it->index].state;
    std::int32_t now = 0;
    if (!session->ReadState(it->index, &now)) {
      ++unread;
      continue;
    }
    if (now == was)
      continue;
    ++changed;
    std::string ignored;
    if ((was != winradios::RadioState_On && was != winradios::RadioState_Off) ||
        !session->SetState(it->index, was, &ignored))
      ++stuck;
  }
  if (changed > 0)
    *error += stuck == 0 ? "; the radios it had switched are back as they were"
                         : "; " + std::to_string(stuck) + " of the " + std::to_string(changed) +
                               " radios it had switched could not be set back";
  if (unread > 0)
    *error += "; " + std::to_string(unread) + " of the " + std::to_string(tried.size()) +
              " radios it tried to switch cannot tell their state, and may be left switched";
}

/// Names the kinds among the presence bits `vanished`.
std::string KindsNamed(std::uint8_t vanished) {
  const bool wifi = (vanished & talv::kWirelessPresent) != 0;
  const bool bluetooth = (vanished & talv::kBluetoothPresent) != 0;
  return wifi && bluetooth ? "no WiFi and no Bluetooth radio is"
         : wifi            ? "no WiFi radio is"
                           : "no Bluetooth radio is";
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
  // Neither on nor off: reported as either, it would be a guess, and a switch might act on it.
  if (const std::size_t unknown = winradios::FirstUnknownState(radios); unknown < radios.size())
    return Refuse("radio " + std::to_string(unknown + 1) + " of " + std::to_string(radios.size()) +
                  " (" +
                  (radios[unknown].kind == winradios::RadioKind_WiFi ? "WiFi" : "Bluetooth") +
                  ") cannot tell its state (" + winradios::StateName(radios[unknown].state) + ")");
  if (kind == talv::RequestKind::Read) {
    talv::Answer(request, winradios::StatusByte(radios));
    return 0;
  }

  // The byte was read before this request listed the radios again: a kind it shows present that
  // is no longer listed left in between, and is not switched.
  const std::uint8_t written = talv::WrittenStatus(request);
  if (const std::uint8_t vanished = winradios::VanishedKinds(written, radios); vanished != 0)
    return Refuse(KindsNamed(vanished) +
                  " listed any more, though the status being written shows one; nothing was "
                  "switched");
  const std::vector<winradios::RadioSwitch> switches = winradios::SwitchesFor(written, radios);
  // Access is asked for only when something is to be switched: reading needs none.
  if (switches.empty())
    return 0;
  if (!session.RequestAccess(&error))
    return Refuse(error);
  for (std::size_t done = 0; done < switches.size(); ++done) {
    if (!session.SetState(switches[done].index, switches[done].state, &error)) {
      SetBack(&session, radios,
              std::vector<winradios::RadioSwitch>(switches.begin(), switches.begin() + done + 1),
              &error);
      return Refuse(error);
    }
  }
  return 0;
}
