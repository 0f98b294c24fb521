/*
 * Reads, sets and waits on NetworkManager's WirelessEnabled through SystemBus's property calls,
 * turning each Answer into true, or false with the reason in `error`. A read takes an absent
 * daemon as an empty value. A set, and the wait, take it as an error: NetworkManager has stopped.
 * AwaitWirelessEnabled repeats ReadWirelessEnabled every kPollNs until it reads true or one
 * deadline, kAnswerLimitUsec from its start, passes.
 */
#include "talv/rfkill/network_manager.h"

#include <chrono>
#include <ctime>

namespace rfkill {
namespace {

constexpr Daemon kNetworkManager{"NetworkManager", "org.freedesktop.NetworkManager"};
constexpr char kPath[] = "/org/freedesktop/NetworkManager";
constexpr char kInterface[] = "org.freedesktop.NetworkManager";
constexpr char kProperty[] = "WirelessEnabled";
/// How often WirelessEnabled is read while waiting for it.
constexpr long kPollNs = 10'000'000;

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
    // SystemBus has already put its reason into `error`, so this only falls through to false.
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

bool AwaitWirelessEnabled(SystemBus &bus, std::string *error) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::microseconds(kAnswerLimitUsec);
  for (;;) {
    std::optional<bool> enabled;
    if (!ReadWirelessEnabled(bus, &enabled, error))
      return false;
    if (!enabled.has_value()) {
      *error = "NetworkManager has stopped";
      return false;
    }
    if (*enabled)
      return true;
    // The deadline is looked at only after a read, so a read that finds Wi-Fi on just past it
    // still succeeds.
    if (std::chrono::steady_clock::now() >= deadline) {
      *error = std::string("NetworkManager left Wi-Fi off for ") + kAnswerLimitText;
      return false;
    }
    // 10'000'000 ns is 10 ms, so there are at most about a hundred reads a second until the limit.
    const timespec pause{0, kPollNs};
    nanosleep(&pause, nullptr);
  }
}

} // namespace rfkill
