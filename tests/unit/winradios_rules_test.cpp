// The Windows radios library's rules: the status byte from the listed radios, and the switches
// that a written byte asks for.
#include "talv/winradios/radio_rules.h"

#include <gtest/gtest.h>

namespace {

using winradios::RadioReading;
using winradios::RadioSwitch;

// The integer values of RadioKind and RadioState as Windows.Devices.Radios numbers them. Only
// Wi-Fi and Bluetooth radios count in the rules checked below.
constexpr std::int32_t kOther = 0, kWiFi = 1, kMobile = 2, kBluetooth = 3, kFM = 4;
constexpr std::int32_t kUnknown = 0, kOn = 1, kOff = 2, kDisabled = 3;

// One row: the listed radios as (kind, state) readings and the byte StatusByte must return for
// them.
struct StatusCase {
  const char *name;
  std::vector<RadioReading> radios;
  std::uint8_t status;
};

// StatusByte uses the same layout as the rfkill set: bits 0 and 1 for on, bits 2 and 3 for
// present, and bit 4 cleared by any Disabled Wi-Fi or Bluetooth radio. One Off radio of a kind
// clears that kind's on bit, so one Off radio among three Wi-Fi radios gives 0x14. A Disabled
// radio clears only bit 4 and leaves its on bit, giving 0x0F.
TEST(WinRadiosRulesTest, StatusByte) {
  const StatusCase cases[] = {
      {"no radio at all: nothing present, nothing cut off", {}, 0x10},
      {"both on", {{kWiFi, kOn}, {kBluetooth, kOn}}, 0x1F},
      {"both off", {{kWiFi, kOff}, {kBluetooth, kOff}}, 0x1C},
      {"Bluetooth only", {{kBluetooth, kOn}}, 0x1A},
      {"Wi-Fi only, off", {{kWiFi, kOff}}, 0x14},
      {"one Wi-Fi radio off of three reads off", {{kWiFi, kOn}, {kWiFi, kOff}, {kWiFi, kOn}}, 0x14},
      {"a Disabled radio cuts off, and is not Off", {{kWiFi, kDisabled}, {kBluetooth, kOn}}, 0x0F},
      {"Disabled beside Off", {{kWiFi, kDisabled}, {kWiFi, kOff}, {kBluetooth, kOff}}, 0x0C},
      {"an Unknown state is not Off", {{kWiFi, kUnknown}, {kBluetooth, kOn}}, 0x1F},
      {"other kinds count for nothing, Disabled or not",
       {{kMobile, kDisabled}, {kFM, kOff}, {kOther, kDisabled}, {kBluetooth, kOn}},
       0x1A},
  };
  for (const StatusCase &test : cases)
    EXPECT_EQ(winradios::StatusByte(test.radios), test.status) << test.name;
}

// Expected switches are (index, state) pairs, the index being the radio's position in the list.
struct SwitchCase {
  const char *name;
  std::uint8_t wanted;
  std::vector<RadioReading> radios;
  std::vector<std::pair<std::size_t, std::int32_t>> switches;
};

// SwitchesFor compares enable bits 0 and 1 of the wanted byte with each Wi-Fi or Bluetooth radio.
// It lists, in list order, the radios whose state differs, skipping Disabled ones. For example,
// wanting 0x1D switches on Wi-Fi radios 1 (Off) and 2 (Unknown) and leaves radio 0 alone.
TEST(WinRadiosRulesTest, Switches) {
  const SwitchCase cases[] = {
      {"both on from off", 0x1F, {{kWiFi, kOff}, {kBluetooth, kOff}}, {{0, kOn}, {1, kOn}}},
      {"nothing to do", 0x1D, {{kWiFi, kOn}, {kBluetooth, kOff}}, {}},
      {"every Wi-Fi radio not yet on",
       0x1D,
       {{kWiFi, kOn}, {kWiFi, kOff}, {kWiFi, kUnknown}},
       {{1, kOn}, {2, kOn}}},
      {"off reaches the radios still on when one is already off",
       0x1C,
       {{kWiFi, kOff}, {kWiFi, kOn}},
       {{1, kOff}}},
      {"Disabled radios are left alone",
       0x1F,
       {{kWiFi, kDisabled}, {kWiFi, kOff}, {kBluetooth, kDisabled}},
       {{1, kOn}}},
      {"other kinds are never touched",
       0x00,
       {{kFM, kOn}, {kMobile, kOn}, {kOther, kOn}, {kBluetooth, kOn}},
       {{3, kOff}}},
      {"presence, kill switch and bits 5-7 change nothing", 0xE3, {{kWiFi, kOff}}, {{0, kOn}}},
      {"no radios, nothing to switch", 0x1F, {}, {}},
  };
  for (const SwitchCase &test : cases) {
    std::vector<std::pair<std::size_t, std::int32_t>> got;
    for (const RadioSwitch &radio : winradios::SwitchesFor(test.wanted, test.radios))
      got.emplace_back(radio.index, radio.state);
    EXPECT_EQ(got, test.switches) << test.name;
  }
}

// One row: the radios listed now, the byte written, and the presence bits VanishedKinds must
// return.
struct VanishedCase {
  const char *name;
  std::vector<RadioReading> radios;
  std::uint8_t written;
  std::uint8_t vanished;
};

// VanishedKinds returns the presence bits, 0x04 for Wi-Fi and 0x08 for Bluetooth, that the written
// byte sets while no radio of that kind, Disabled ones included, is listed now. For example, 0x1D
// against a list holding only Bluetooth gives 0x04.
TEST(WinRadiosRulesTest, KindsThatLeftTheListSinceTheRead) {
  const VanishedCase cases[] = {
      {"both still listed", {{kWiFi, kOn}, {kBluetooth, kOff}}, 0x1F, 0x00},
      {"Wi-Fi gone", {{kBluetooth, kOn}}, 0x1D, 0x04},
      {"Bluetooth gone, the Wi-Fi write carries its bit", {{kWiFi, kOff}}, 0x1C, 0x08},
      {"both gone", {}, 0x0C, 0x0C},
      {"a Disabled radio is still listed", {{kWiFi, kDisabled}, {kBluetooth, kDisabled}}, 0x0C, 0},
      {"a radio of another kind is no Wi-Fi radio", {{kMobile, kOn}}, 0x04, 0x04},
      {"nothing was present: nothing can be gone (/skip)", {}, 0x13, 0x00},
      {"enable and kill-switch bits say nothing of presence", {}, 0xF3, 0x00},
  };
  for (const VanishedCase &test : cases)
    EXPECT_EQ(winradios::VanishedKinds(test.written, test.radios), test.vanished) << test.name;
}

// FirstUnknownState returns the index of the first Wi-Fi or Bluetooth radio whose state is none of
// On, Off or Disabled. A state of 7 at index 0 therefore wins over the Unknown after it.
TEST(WinRadiosRulesTest, RadiosWhoseStateIsUnknown) {
  const struct {
    const char *name;
    std::vector<RadioReading> radios;
    std::size_t first; // the list's size: none
  } cases[] = {
      {"none listed", {}, 0},
      {"on, off and disabled are known", {{kWiFi, kOn}, {kBluetooth, kOff}, {kWiFi, kDisabled}}, 3},
      {"Unknown", {{kWiFi, kOn}, {kBluetooth, kUnknown}}, 1},
      {"a state the API does not have", {{kWiFi, 7}, {kBluetooth, kUnknown}}, 0},
      {"another kind's does not count", {{kMobile, kUnknown}, {kWiFi, kOn}}, 2},
  };
  for (const auto &test : cases)
    EXPECT_EQ(winradios::FirstUnknownState(test.radios), test.first) << test.name;
}

} // namespace
