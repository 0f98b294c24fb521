#include "talv/rfkill/network_manager.h"

namespace rfkill {
namespace {

constexpr Daemon kNetworkManager{"NetworkManager", "org.freedesktop.NetworkManager"};
constexpr char kPath[] = "/org/freedesktop/NetworkManager";
constexpr char kInterface[] = "org.freedesktop.NetworkManager";
constexpr char kProperty[] = "WirelessEnabled";

} // namespace

bool ReadWirelessEnabled(SystemBus &bus, std::optional<bool> *enabled, std::string *error) {
  bool value = false;
  switch (bus.GetBool(kNetworkManager, kPath, kInterface, kProperty, &value, error)) {
  case SystemBus::Answer::Answered:
    *enabled = value;
    return true;
  case SystemBus::Answer::Absent:
    enabled->reset();
    return true;
  case SystemBus::Answer::Failed:
    break;
  }
  return false;
}

bool SetWirelessEnabled(SystemBus &bus, bool on, std::string *error) {
  switch (bus.SetBool(kNetworkManager, kPath, kInterface, kProperty, on, error)) {
  case SystemBus::Answer::Answered:
    return true;
  case SystemBus::Answer::Absent:
    *error = "NetworkManager has stopped";
    return false;
  case SystemBus::Answer::Failed:
    break;
  }
  return false;
}

} // namespace rfkill
