// The bits of the radio status byte, as every TALV library of the project answers them.
#pragma once

#include <cstdint>

namespace talv {

inline constexpr std::uint8_t kWirelessOn = 0x01;
inline constexpr std::uint8_t kBluetoothOn = 0x02;
inline constexpr std::uint8_t kWirelessPresent = 0x04;
inline constexpr std::uint8_t kBluetoothPresent = 0x08;
/// Set when the kill switch lets the radios run.
inline constexpr std::uint8_t kKillSwitchOn = 0x10;

} // namespace talv
