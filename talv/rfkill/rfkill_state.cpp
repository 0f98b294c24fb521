/*
 * Keeps a fixed table of up to 256 rfkill devices, updated one record at a time through Apply.
 * From the table it derives the status byte and the CHANGE_ALL records that would switch the
 * radios. Devices are found by a linear search on idx. Removal moves the last entry into the freed
 * slot, so table order is not kept. StatusByte and SwitchRecords only read the table, so they
 * reflect whatever records Apply has taken so far.
 */
#include "talv/rfkill/rfkill_state.h"
#include "talv/common/status_bits.h"

namespace rfkill {

using talv::kBluetoothOn;
using talv::kBluetoothPresent;
using talv::kWirelessOn;
using talv::kWirelessPresent;

DeviceSet::Device *DeviceSet::Find(std::uint32_t idx) {
  for (std::size_t i = 0; i < m_count; ++i)
    if (m_devices[i].idx == idx)
      return &m_devices[i];
  return nullptr;
}

bool DeviceSet::Apply(const rfkill_event &record) {
  // Only CHANGE_ALL may name every type; a record for one device must carry a type of its own.
  if (record.op != RFKILL_OP_CHANGE_ALL && record.type == RFKILL_TYPE_ALL)
    return false;
  switch (record.op) {
  case RFKILL_OP_ADD:
  case RFKILL_OP_CHANGE: {
    Device *device = Find(record.idx);
    // A CHANGE for an idx not seen yet adds the device, just as ADD does.
    if (device == nullptr) {
      if (m_count == kCapacity)
        return false;
      device = &m_devices[m_count++];
    }
    *device = {record.idx, record.type, record.soft != 0, record.hard != 0};
    return true;
  }
  case RFKILL_OP_DEL:
    // A DEL for an unknown idx is accepted and changes nothing.
    if (Device *device = Find(record.idx))
      *device = m_devices[--m_count];
    return true;
  case RFKILL_OP_CHANGE_ALL:
    for (std::size_t i = 0; i < m_count; ++i)
      if (record.type == RFKILL_TYPE_ALL || m_devices[i].type == record.type)
        m_devices[i].soft = record.soft != 0;
    return true;
  default:
    return false;
  }
}

std::uint8_t DeviceSet::StatusByte() const {
  bool wireless = false, bluetooth = false;
  bool wirelessBlocked = false, bluetoothBlocked = false, hardBlocked = false;
  for (std::size_t i = 0; i < m_count; ++i) {
    const Device &device = m_devices[i];
    if (device.type == RFKILL_TYPE_WLAN) {
      wireless = true;
      wirelessBlocked |= device.soft;
      hardBlocked |= device.hard;
    } else if (device.type == RFKILL_TYPE_BLUETOOTH) {
      bluetooth = true;
      bluetoothBlocked |= device.soft;
      hardBlocked |= device.hard;
    }
  }
  // Any one hard-blocked WLAN or Bluetooth device clears this bit for both radios, whatever the
  // other devices show.
  std::uint8_t status = hardBlocked ? 0 : kNoRadios;
  if (wireless)
    status |= wirelessBlocked ? kWirelessPresent : kWirelessPresent | kWirelessOn;
  if (bluetooth)
    status |= bluetoothBlocked ? kBluetoothPresent : kBluetoothPresent | kBluetoothOn;
  return status;
}

std::size_t DeviceSet::SwitchRecords(std::uint8_t wanted, rfkill_event records[2]) const {
  std::size_t count = 0;
  const struct {
    std::uint8_t bit;
    std::uint8_t type;
  } radios[] = {{kWirelessOn, RFKILL_TYPE_WLAN}, {kBluetoothOn, RFKILL_TYPE_BLUETOOTH}};
  for (const auto &radio : radios) {
    // For example, if `wanted` lacks kWirelessOn and one of two WLAN devices is unblocked, block
    // is true and that device differs. One CHANGE_ALL with soft 1 then goes out for WLAN.
    const bool block = (wanted & radio.bit) == 0;
    bool differs = false;
    for (std::size_t i = 0; i < m_count; ++i)
      differs |= m_devices[i].type == radio.type && m_devices[i].soft != block;
    if (differs)
      records[count++] = rfkill_event{0, radio.type, RFKILL_OP_CHANGE_ALL,
                                      static_cast<std::uint8_t>(block ? 1 : 0), 0};
  }
  return count;
}

} // namespace rfkill
