// The radio status byte from the radios that Windows lists, and the switches that a written
// byte asks for: the same rules as the rfkill library's, with a radio for a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace winradios {

/// One radio as listed: its kind and state, as the API's RadioKind and RadioState values
/// (WiFi 1, Bluetooth 3; Unknown 0, On 1, Off 2, Disabled 3).
struct RadioReading {
  std::int32_t kind;
  std::int32_t state;
};

/// Bit 2 (3): some radio of kind WiFi (Bluetooth) exists; bit 0 (1): it exists and none of its
/// kind is Off (a Disabled radio is not Off); bit 4: no WiFi or Bluetooth radio is Disabled,
/// which is how Windows shows a radio that a hardware switch or the firmware turned off. Radios
/// of other kinds count for nothing; bits 5-7 stay clear.
std::uint8_t StatusByte(const std::vector<RadioReading> &radios);

/// One SetStateAsync call: the radio's place in the list and the state to give it.
struct RadioSwitch {
  std::size_t index;
  std::int32_t state;
};

/// The calls that take the WiFi and Bluetooth radios to the enable bits of `wanted`: every
/// radio of those kinds that is not yet On (bit set) or Off (bit clear), except Disabled ones,
/// which software cannot switch. A kind reads off when any of its radios is Off, so "off" still
/// switches the others. Presence and the kill switch are the hardware's; radios of other kinds
/// are never touched. In list order.
std::vector<RadioSwitch> SwitchesFor(std::uint8_t wanted, const std::vector<RadioReading> &radios);

/// The place in the list of the first WiFi or Bluetooth radio whose state is none of On, Off and
/// Disabled (Unknown, or a value the API does not have), or radios.size() where there is none.
/// Such a radio is neither on nor off: the status byte cannot say what it is.
std::size_t FirstUnknownState(const std::vector<RadioReading> &radios);

/// The presence bits (2 WiFi, 3 Bluetooth) that `written` sets for a kind of which no radio is
/// listed any more: the radio was there when the byte was read, and left the list before the
/// write. 0 when every kind the byte shows present is still listed.
std::uint8_t VanishedKinds(std::uint8_t written, const std::vector<RadioReading> &radios);

} // namespace winradios
