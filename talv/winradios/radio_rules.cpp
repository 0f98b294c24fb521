/*
 * Works out the status byte from the listed radios, and the switches a written byte asks for, with
 * plain integers and no COM calls. The caller lists the radios, refuses those FirstUnknownState
 * finds, then reads StatusByte or checks VanishedKinds before SwitchesFor.
 */
#include "talv/winradios/radio_rules.h"
#include "talv/common/status_bits.h"

namespace winradios {
namespace {

// These repeat RadioKind and RadioState's values as plain integers.
constexpr std::int32_t kWiFi = 1;
constexpr std::int32_t kBluetooth = 3;
constexpr std::int32_t kOn = 1;
constexpr std::int32_t kOff = 2;
constexpr std::int32_t kDisabled = 3;

using talv::kBluetoothOn;
using talv::kBluetoothPresent;
using talv::kKillSwitchOn;
using talv::kWirelessOn;
using talv::kWirelessPresent;

/// The enable bit of a radio's kind, or 0 for a kind the status byte does not show.
std::uint8_t EnableBit(std::int32_t kind) {
  // An enable bit also marks its kind: `present` gathers enable bits, turned into presence bits
  // below.
  return kind == kWiFi ? kWirelessOn : kind == kBluetooth ? kBluetoothOn : 0;
}

} // namespace

std::uint8_t StatusByte(const std::vector<RadioReading> &radios) {
  std::uint8_t present = 0, off = 0;
  bool disabled = false;
  for (const RadioReading &radio : radios) {
    const std::uint8_t bit = EnableBit(radio.kind);
    if (bit == 0)
      continue;
    present |= bit;
    if (radio.state == kOff)
      off |= bit;
    disabled |= radio.state == kDisabled;
  }
  // Example: WiFi On and Bluetooth Off set bits 2, 3 and 4, with bit 0; a Disabled radio counts as
  // not Off, yet clears bit 4.
  std::uint8_t status = disabled ? 0 : kKillSwitchOn;
  if (present & kWirelessOn)
    status |= kWirelessPresent;
  if (present & kBluetoothOn)
    status |= kBluetoothPresent;
  return static_cast<std::uint8_t>(status | (present & ~off));
}

std::vector<RadioSwitch> SwitchesFor(std::uint8_t wanted, const std::vector<RadioReading> &radios) {
  std::vector<RadioSwitch> switches;
  for (std::size_t i = 0; i < radios.size(); ++i) {
    const std::uint8_t bit = EnableBit(radios[i].kind);
    // Disabled radios are left alone, while radios of other kinds have no bit.
    if (bit == 0 || radios[i].state == kDisabled)
      continue;
    const std::int32_t target = (wanted & bit) != 0 ? kOn : kOff;
    // With only the WiFi bit wanted, WiFi Off and Bluetooth On give {0, On} and {1, Off}; radios
    // already at their target are skipped.
    if (radios[i].state != target)
      switches.push_back({i, target});
  }
  return switches;
}

std::size_t FirstUnknownState(const std::vector<RadioReading> &radios) {
  std::size_t i = 0;
  while (i < radios.size() && (EnableBit(radios[i].kind) == 0 || radios[i].state == kOn ||
                               radios[i].state == kOff || radios[i].state == kDisabled))
    ++i;
  return i;
}

std::uint8_t VanishedKinds(std::uint8_t written, const std::vector<RadioReading> &radios) {
  const std::uint8_t listed = StatusByte(radios) & (kWirelessPresent | kBluetoothPresent);
  // Both presence bits written with only WiFi listed give the Bluetooth bit.
  return static_cast<std::uint8_t>(written & (kWirelessPresent | kBluetoothPresent) & ~listed);
}

} // namespace winradios
