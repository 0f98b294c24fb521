#include "talv/rfkill/bluez.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

namespace rfkill {
namespace {

constexpr Daemon kBlueZ{"BlueZ", "org.bluez"};
constexpr char kAdapter[] = "org.bluez.Adapter1";

/// How long bluetoothd is left to power its adapters after an unblock before they are powered
/// from here, and how often it is asked meanwhile.
constexpr std::chrono::milliseconds kOwnChance{1000};
constexpr long kPollNs = 50'000'000;

/// Adds the properties of an org.bluez.Adapter1 (the reply's a{sv} at its read position) to the
/// list of those that are off. Returns false when the reply is not as BlueZ sends it.
bool ReadAdapter(const SdBus &api, sd_bus_message *reply, const char *path,
                 std::vector<std::string> *off) {
  if (api.enterContainer(reply, 'a', "{sv}") <= 0)
    return false;
  int entry;
  while ((entry = api.enterContainer(reply, 'e', "sv")) > 0) {
    const char *name = nullptr;
    if (api.read(reply, "s", &name) <= 0)
      return false;
    if (std::strcmp(name, "Powered") == 0) {
      int powered = 0;
      if (api.read(reply, "v", "b", &powered) <= 0)
        return false;
      if (powered == 0)
        off->emplace_back(path);
    } else if (api.skip(reply, "v") < 0) {
      return false;
    }
    if (api.exitContainer(reply) < 0)
      return false;
  }
  return entry == 0 && api.exitContainer(reply) >= 0;
}

/// The adapters that are off, from ObjectManager's a{oa{sa{sv}}}.
bool ReadManagedObjects(const SdBus &api, sd_bus_message *reply, std::vector<std::string> *off) {
  if (api.enterContainer(reply, 'a', "{oa{sa{sv}}}") <= 0)
    return false;
  int object;
  while ((object = api.enterContainer(reply, 'e', "oa{sa{sv}}")) > 0) {
    const char *path = nullptr;
    if (api.read(reply, "o", &path) <= 0 || api.enterContainer(reply, 'a', "{sa{sv}}") <= 0)
      return false;
    int interface;
    while ((interface = api.enterContainer(reply, 'e', "sa{sv}")) > 0) {
      const char *name = nullptr;
      if (api.read(reply, "s", &name) <= 0)
        return false;
      const bool read = std::strcmp(name, kAdapter) == 0 ? ReadAdapter(api, reply, path, off)
                                                         : api.skip(reply, "a{sv}") >= 0;
      if (!read || api.exitContainer(reply) < 0)
        return false;
    }
    if (interface < 0 || api.exitContainer(reply) < 0 || api.exitContainer(reply) < 0)
      return false;
  }
  return object == 0 && api.exitContainer(reply) >= 0;
}

/// The adapters that are off, in `*off`; Absent when bluetoothd is not running.
SystemBus::Answer AdaptersOff(SystemBus &bus, std::vector<std::string> *off, std::string *error,
                              Deadline deadline = AnswerDeadline()) {
  sd_bus_message *reply = nullptr;
  const SystemBus::Answer answer = bus.Call(kBlueZ, "/", "org.freedesktop.DBus.ObjectManager",
                                            "GetManagedObjects", &reply, error, deadline);
  if (answer != SystemBus::Answer::Answered)
    return answer;
  off->clear();
  const bool read = ReadManagedObjects(bus.api(), reply, off);
  bus.api().messageUnref(reply);
  if (!read) {
    *error = "BlueZ: unexpected answer to GetManagedObjects";
    return SystemBus::Answer::Failed;
  }
  return answer;
}

/// An error that says the adapter cannot be powered yet: bluetoothd has not yet seen the
/// unblock, or is powering it already.
bool NotYet(const std::string &error) {
  for (const char *name : {"org.bluez.Error.Blocked", "org.bluez.Error.Busy",
                           "org.bluez.Error.InProgress", "org.bluez.Error.NotReady"})
    if (error.find(name) != std::string::npos)
      return true;
  return false;
}

} // namespace

bool ReadAdaptersPowered(SystemBus &bus, std::optional<bool> *powered, std::string *error) {
  std::vector<std::string> off;
  switch (AdaptersOff(bus, &off, error)) {
  case SystemBus::Answer::Answered:
    *powered = off.empty();
    return true;
  case SystemBus::Answer::Absent:
    powered->reset();
    return true;
  case SystemBus::Answer::Failed:
    break;
  }
  return false;
}

bool PowerAdapters(SystemBus &bus, bool unblocked, std::string *error) {
  // One limit for the whole: every call below has what is left of it, however many adapters.
  const auto start = std::chrono::steady_clock::now();
  const auto ownChanceEnds = unblocked ? start + kOwnChance : start;
  const Deadline deadline = start + std::chrono::microseconds(kAnswerLimitUsec);
  // The adapters that took Powered=true: they are waited for, as Wi-Fi is, not set again.
  std::set<std::string> set;
  std::vector<std::string> off;
  // Once the limit is reached, whatever the call then in progress: an adapter left off.
  const auto timeUp = [&](const std::string &refusal) {
    const bool up = !off.empty() && std::chrono::steady_clock::now() >= deadline;
    *error = up ? "BlueZ left " + off.front() + " off for " + kAnswerLimitText : refusal;
    return false;
  };
  for (;;) {
    std::string refusal;
    std::vector<std::string> listed;
    switch (AdaptersOff(bus, &listed, &refusal, deadline)) {
    case SystemBus::Answer::Absent:
      // Not running: rfkill alone counts, as for a read. Gone since the first listing: stopped.
      if (off.empty())
        return true;
      *error = "BlueZ has stopped";
      return false;
    case SystemBus::Answer::Failed:
      return timeUp(refusal);
    case SystemBus::Answer::Answered:
      break;
    }
    off = std::move(listed);
    if (off.empty())
      return true;
    if (std::chrono::steady_clock::now() >= ownChanceEnds) {
      for (const std::string &path : off) {
        if (set.count(path) != 0)
          continue;
        switch (bus.SetBool(kBlueZ, path.c_str(), kAdapter, "Powered", true, &refusal, deadline)) {
        case SystemBus::Answer::Answered:
          set.insert(path);
          continue;
        case SystemBus::Answer::Absent:
          *error = "BlueZ has stopped";
          return false;
        case SystemBus::Answer::Failed:
          break;
        }
        if (!NotYet(refusal) || std::chrono::steady_clock::now() >= deadline)
          return timeUp(refusal);
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The limit may have passed while the run was stopped (SIGSTOP, a suspended laptop): one
      // last look, with a limit of its own, before BlueZ is said to have left an adapter off.
      std::vector<std::string> last;
      if (AdaptersOff(bus, &last, &refusal, AnswerDeadline()) == SystemBus::Answer::Answered &&
          last.empty())
        return true;
      return timeUp({});
    }
    const timespec pause{0, kPollNs};
    nanosleep(&pause, nullptr);
  }
}

} // namespace rfkill
