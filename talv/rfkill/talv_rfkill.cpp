// The rfkill TALV.dll: answers the status requests as the Linux desktop shows the radios. The
// kernel's rfkill devices give presence, the kill switch and the soft blocks; where they run,
// NetworkManager's Wi-Fi switch and BlueZ's adapter power count too (desktop_radios.h), so that
// a radio the desktop turned off reads off, and switching on turns it on for the desktop too.
#include "talv/common/refusal.h"
#include "talv/common/request_kind.h"
#include "talv/common/status_bits.h"
#include "talv/rfkill/desktop_radios.h"
#include "talv/rfkill/rfkill_device.h"

namespace {

using talv::kBluetoothOn;
using talv::kBluetoothPresent;
using talv::kKillSwitchOn;
using talv::kWirelessOn;
using talv::kWirelessPresent;

int Refuse(const std::string &reason) { return talv::Refuse("rfkill", reason.c_str()); }

const char *OnOff(bool on) { return on ? "on" : "off"; }

/// Takes the radios to the enable bits of `wanted`. A radio that its daemon shows off and
/// that is to be off is left as it is: the desktop's own "off" is kept, not turned into an
/// rfkill block.
int Switch(const std::string &path, rfkill::DeviceSet devices, std::uint8_t wanted,
           rfkill::DesktopRadios &desktop, const rfkill::DesktopState &state) {
  std::string error;
  const std::uint8_t kernel = devices.StatusByte();
  const bool wifiOn = (wanted & kWirelessOn) != 0;
  const bool bluetoothOn = (wanted & kBluetoothOn) != 0;

  // NetworkManager first: it soft-blocks or unblocks rfkill itself, for the users polkit lets
  // switch Wi-Fi, so those need no access to the rfkill device.
  bool wifiTurnedOn = false;
  if ((kernel & kWirelessPresent) != 0 && state.wifi.has_value() && *state.wifi != wifiOn) {
    if (!desktop.SwitchWifi(wifiOn, &error))
      return Refuse(std::string("cannot switch Wi-Fi ") + OnOff(wifiOn) + ": " + error);
    wifiTurnedOn = wifiOn;
    devices = {};
    if (!rfkill::ReadDevices(path, &devices, &error))
      return Refuse(error);
  }

  rfkill_event records[2];
  std::size_t count = 0;
  bool bluetoothUnblocked = false;
  rfkill_event all[2];
  for (std::size_t i = 0, n = devices.SwitchRecords(wanted, all); i < n; ++i) {
    const bool wifi = all[i].type == RFKILL_TYPE_WLAN;
    const std::optional<bool> &shown = wifi ? state.wifi : state.bluetooth;
    if (all[i].soft != 0 && shown == false)
      continue;
    bluetoothUnblocked |= !wifi && all[i].soft == 0;
    wifiTurnedOn |= wifi && all[i].soft == 0;
    records[count++] = all[i];
  }
  if (!rfkill::WriteRecords(path, records, count, &error))
    return Refuse(error);

  // Until NetworkManager shows Wi-Fi on, a read would say off, and the switch of Bluetooth that
  // velmira writes next, from that read, would turn Wi-Fi off again.
  if (wifiTurnedOn && state.wifi.has_value() && (kernel & kKillSwitchOn) != 0 &&
      !desktop.AwaitWifi(&error))
    return Refuse("cannot switch Wi-Fi on: " + error);

  // BlueZ powers its adapters on an unblock by itself (AutoEnable), but not those the desktop
  // powered off; with the kill switch off nothing can be powered.
  if (bluetoothOn && state.bluetooth.has_value() && (kernel & kKillSwitchOn) != 0 &&
      (kernel & kBluetoothPresent) != 0 && (bluetoothUnblocked || !*state.bluetooth) &&
      !desktop.PowerBluetooth(bluetoothUnblocked, &error))
    return Refuse("cannot switch Bluetooth on: " + error);
  return 0;
}

} // namespace

extern "C" TALV_EXPORT int TALV_CALL TALVEvaluate(HardwareRequest request) {
  const talv::RequestKind kind = talv::KindOf(request);
  if (kind == talv::RequestKind::Unknown)
    return Refuse("unknown request");

  const std::string path = rfkill::DevicePath();
  if (const std::string refusal = rfkill::StandInRefusal(path); !refusal.empty())
    return Refuse(refusal);
  if (const std::string refusal = rfkill::DesktopRadios::EnvironmentRefusal(); !refusal.empty())
    return Refuse(refusal);
  std::string error;
  rfkill::DeviceSet devices;
  if (!rfkill::ReadDevices(path, &devices, &error))
    return Refuse(error);

  // A read asks a daemon only about a radio that rfkill lets run: a blocked one is off anyway.
  // A write needs the daemons' view of every radio present.
  const std::uint8_t kernel = devices.StatusByte();
  const std::uint8_t ask = kind == talv::RequestKind::Read
                               ? kernel & (kWirelessOn | kBluetoothOn)
                               : (kernel & (kWirelessPresent | kBluetoothPresent)) >> 2;
  rfkill::DesktopRadios desktop;
  rfkill::DesktopState state;
  if (!desktop.Read((ask & kWirelessOn) != 0, (ask & kBluetoothOn) != 0, &state, &error))
    return Refuse(error);
  if (kind == talv::RequestKind::Read) {
    talv::Answer(request, rfkill::DesktopStatus(kernel, state));
    return 0;
  }
  return Switch(path, devices, talv::WrittenStatus(request), desktop, state);
}
