// The desktop's own radio switches, as their daemons announce them on the system bus:
// NetworkManager's WirelessEnabled and the Powered property of BlueZ's adapters, through their
// PropertiesChanged signals. A desktop toggle that changes only these (`nmcli radio wifi on`
// while rfkill already lets Wi-Fi run, `bluetoothctl power off`) sends no rfkill event.
#pragma once

#include <memory>
#include <string>
#include <systemd/sd-bus.h>

namespace companion {

class DaemonWatch {
public:
  /// Connects to the system bus and subscribes to both daemons' signals (whether or not they
  /// run now: a daemon started later is heard too). Null with `error` empty where there is no
  /// system bus; null with the reason in `error` when it is there and cannot be used.
  static std::unique_ptr<DaemonWatch> Open(std::string *error);
  ~DaemonWatch();
  DaemonWatch(const DaemonWatch &) = delete;
  DaemonWatch &operator=(const DaemonWatch &) = delete;

  /// What to poll for: nothing else is queued once Drain has returned.
  int descriptor() const;
  short events() const;

  enum class Read { Unchanged, Changed, Ended };
  /// Takes in every message that has come. Changed when a daemon announced a change of one of
  /// the properties above; Ended, with the reason in `error`, when the connection has gone.
  Read Drain(std::string *error);

private:
  explicit DaemonWatch(sd_bus *bus) : m_bus(bus) {}
  static int OnPropertiesChanged(sd_bus_message *signal, void *self, sd_bus_error *error);

  sd_bus *m_bus;
  bool m_changed = false;
};

} // namespace companion
