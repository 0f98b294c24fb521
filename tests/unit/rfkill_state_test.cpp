/*
 * Checks how rfkill::DeviceSet turns a stream of rfkill_event records into the status byte, and
 * the status byte into records that switch radios. Each case starts from an empty set and feeds
 * its records through Apply, which must accept every one. It then reads StatusByte, or asks
 * SwitchRecords for the writes that reach a wanted byte. In the byte, bits 0 and 1 read WLAN and
 * Bluetooth on, and bits 2 and 3 their presence. Bit 4 stays set unless a device of either type is
 * hard-blocked, and devices of other types change nothing.
 */
#include "talv/rfkill/rfkill_state.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// Fills the five fields of rfkill_event in declaration order: index, type, operation, then the
// soft and hard block flags as 0 or 1.
rfkill_event Record(std::uint32_t idx, std::uint8_t type, std::uint8_t op, bool soft = false,
                    bool hard = false) {
  return rfkill_event{idx, type, op, static_cast<std::uint8_t>(soft),
                      static_cast<std::uint8_t>(hard)};
}

constexpr std::uint8_t kWlan = RFKILL_TYPE_WLAN;
constexpr std::uint8_t kBt = RFKILL_TYPE_BLUETOOTH;
constexpr std::uint8_t kAdd = RFKILL_OP_ADD;

// One row: the records applied in order and the byte StatusByte must then return. The name becomes
// the test's suffix through the lambda that ends the instantiation, so it must be a unique
// identifier.
struct DeviceCase {
  const char *name;
  std::vector<rfkill_event> records;
  std::uint8_t status;
};

// Lets googletest print a failing case by its name instead of by its bytes.
void PrintTo(const DeviceCase &c, std::ostream *os) { *os << c.name; }

class DeviceSetTest : public testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceSetTest, MapsTheDevicesToTheStatusByte) {
  rfkill::DeviceSet devices;
  for (const rfkill_event &record : GetParam().records)
    ASSERT_TRUE(devices.Apply(record));
  EXPECT_EQ(devices.StatusByte(), GetParam().status);
}

// Two rows traced. In "HardBlocked" the WLAN device is only hard-blocked, so bit 0 stays and only
// bit 4 drops, taking 0x1F to 0x0F. In "ChangeAllOfAType" the CHANGE_ALL record carries index 0,
// yet it unblocks both WLAN devices, 0 and 3, giving 0x1F.
INSTANTIATE_TEST_SUITE_P(
    Sets, DeviceSetTest,
    testing::Values(
        DeviceCase{"None", {}, 0x10},
        DeviceCase{"BothOn", {Record(0, kWlan, kAdd), Record(1, kBt, kAdd)}, 0x1F},
        DeviceCase{"WirelessOnly", {Record(0, kWlan, kAdd)}, 0x15},
        DeviceCase{
            "BluetoothSoftBlocked", {Record(0, kWlan, kAdd), Record(1, kBt, kAdd, true)}, 0x1D},
        // One soft-blocked device of a type turns the radio off.
        DeviceCase{"OneOfTwoWirelessBlocked",
                   {Record(0, kWlan, kAdd), Record(2, kWlan, kAdd, true), Record(1, kBt, kAdd)},
                   0x1E},
        // Any hard block of either radio is the kill switch.
        DeviceCase{
            "HardBlocked", {Record(0, kWlan, kAdd, false, true), Record(1, kBt, kAdd)}, 0x0F},
        DeviceCase{"OtherTypesDoNotCount",
                   {Record(0, RFKILL_TYPE_UWB, kAdd, true, true), Record(1, kBt, kAdd)},
                   0x1A},
        DeviceCase{"ChangeUpdatesOneDevice",
                   {Record(0, kWlan, kAdd), Record(0, kWlan, RFKILL_OP_CHANGE, true)},
                   0x14},
        DeviceCase{"DeleteRemoves",
                   {Record(0, kWlan, kAdd), Record(1, kBt, kAdd), Record(0, kWlan, RFKILL_OP_DEL)},
                   0x1A},
        DeviceCase{"ChangeAllOfAType",
                   {Record(0, kWlan, kAdd, true), Record(3, kWlan, kAdd, true),
                    Record(1, kBt, kAdd), Record(0, kWlan, RFKILL_OP_CHANGE_ALL, false)},
                   0x1F},
        DeviceCase{"ChangeAllOfAllTypes",
                   {Record(0, kWlan, kAdd), Record(1, kBt, kAdd),
                    Record(0, RFKILL_TYPE_ALL, RFKILL_OP_CHANGE_ALL, true)},
                   0x1C}),
    [](const auto &info) { return std::string(info.param.name); });

// Apply returns false for a record it cannot place, whether the operation code is 7 or the record
// is an ADD naming RFKILL_TYPE_ALL instead of one device type.
TEST(DeviceSetTest, RefusesARecordOfUnknownKindOrWithoutADeviceType) {
  rfkill::DeviceSet devices;
  EXPECT_FALSE(devices.Apply(Record(0, kWlan, 7)));
  // Eight zero bytes: an ADD of a device of every type at once, as /dev/zero reads.
  EXPECT_FALSE(devices.Apply(Record(0, RFKILL_TYPE_ALL, kAdd)));
  // A CHANGE is refused for RFKILL_TYPE_ALL as well; CHANGE_ALL is the operation that may name
  // every type, as the ChangeAllOfAllTypes row shows.
  EXPECT_FALSE(devices.Apply(Record(0, RFKILL_TYPE_ALL, RFKILL_OP_CHANGE)));
}

// One row: the devices applied first, the wanted status byte, and the (type, soft) pairs that
// SwitchRecords must produce in that order.
struct SwitchCase {
  const char *name;
  std::vector<rfkill_event> devices;
  std::uint8_t wanted;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> records; // type, soft
};

void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.name; }

class SwitchRecordsTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchRecordsTest, BringsEveryDeviceToTheWantedState) {
  rfkill::DeviceSet devices;
  for (const rfkill_event &record : GetParam().devices)
    ASSERT_TRUE(devices.Apply(record));
  // Room for one record per radio type. SwitchRecords returns how many of the leading slots it
  // filled.
  rfkill_event records[2];
  const std::size_t count = devices.SwitchRecords(GetParam().wanted, records);
  std::vector<std::pair<std::uint8_t, std::uint8_t>> got;
  for (std::size_t i = 0; i < count; ++i) {
    // Every write is a CHANGE_ALL for a whole type with the hard flag clear. Only the type and
    // soft flag vary, so only those are compared.
    EXPECT_EQ(records[i].op, RFKILL_OP_CHANGE_ALL);
    EXPECT_EQ(records[i].hard, 0);
    got.emplace_back(records[i].type, records[i].soft);
  }
  EXPECT_EQ(got, GetParam().records);
}

// One unblocked device per type, which StatusByte reads as 0x1F.
const std::vector<rfkill_event> kBothOn = {Record(0, kWlan, kAdd), Record(1, kBt, kAdd)};
// Two WLAN phys, one of them blocked: wireless reads off.
const std::vector<rfkill_event> kWirelessMixed = {Record(0, kWlan, kAdd, true),
                                                  Record(2, kWlan, kAdd), Record(1, kBt, kAdd)};

// "BothOff" fixes the order, WLAN before Bluetooth. "MixedWirelessOff" wants 0x1E, bit 0 clear,
// and still gets a WLAN block because device 2 runs. "AHardBlockIsNotWritten" wants bit 4 clear
// and gets no record at all.
INSTANTIATE_TEST_SUITE_P(
    Writes, SwitchRecordsTest,
    testing::Values(SwitchCase{"AsTheyAre", kBothOn, 0x1F, {}},
                    SwitchCase{"BluetoothOff", kBothOn, 0x1D, {{kBt, 1}}},
                    SwitchCase{"BothOff", kBothOn, 0x1C, {{kWlan, 1}, {kBt, 1}}},
                    SwitchCase{"WirelessOnAgain",
                               {Record(0, kWlan, kAdd, true), Record(1, kBt, kAdd)},
                               0x1F,
                               {{kWlan, 0}}},
                    // The radio already reads off, but one of its phys still runs.
                    SwitchCase{"MixedWirelessOff", kWirelessMixed, 0x1E, {{kWlan, 1}}},
                    SwitchCase{"MixedWirelessOn", kWirelessMixed, 0x1F, {{kWlan, 0}}},
                    SwitchCase{"NoDevicesNoRecords", {}, 0x13, {}},
                    // Presence, kill switch and bits 5-7 are the hardware's: no record.
                    SwitchCase{"OnlyTheEnableBitsCount", kBothOn, 0xE3, {}},
                    SwitchCase{"AHardBlockIsNotWritten",
                               {Record(0, kWlan, kAdd, false, true), Record(1, kBt, kAdd)},
                               0x0F,
                               {}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
