// The desktop's radio daemons, asked over the system bus through sd-bus.
#include "talv/rfkill/bluez.h"
#include "talv/rfkill/desktop_radios.h"
#include "talv/rfkill/network_manager.h"
#include "talv/rfkill/system_bus.h"
#include "talv/rfkill/system_bus_address.h"

namespace rfkill {

// Both are defaulted here, where SystemBus is a complete type, so the header can hold it in a
// unique_ptr while declaring it only.
DesktopRadios::DesktopRadios() = default;
DesktopRadios::~DesktopRadios() = default;

std::string DesktopRadios::EnvironmentRefusal() { return BusAddressRefusal(); }

// The first call connects. A missing bus (NoBus) is remembered as a null m_bus, so later calls
// skip the daemons. A failed connection clears m_tried so that the next call tries again.
bool DesktopRadios::Bus(SystemBus **bus, std::string *error) {
  if (!m_tried) {
    m_tried = true;
    auto connection = std::make_unique<SystemBus>();
    switch (connection->Connect(error)) {
    case SystemBus::Open::Connected:
      m_bus = std::move(connection);
      break;
    case SystemBus::Open::NoBus:
      break;
    case SystemBus::Open::Failed:
      // If this stayed set, one failed connection would read as no bus, and the daemons would go
      // unasked for the rest of the request.
      m_tried = false;
      return false;
    }
  }
  *bus = m_bus.get();
  return true;
}

bool DesktopRadios::Read(bool wifi, bool bluetooth, DesktopState *state, std::string *error) {
  *state = {};
  SystemBus *bus = nullptr;
  // Returns before connecting, so a request that asks neither daemon never touches the bus.
  if (!wifi && !bluetooth)
    return true;
  if (!Bus(&bus, error))
    return false;
  if (bus == nullptr)
    return true;
  // Wi-Fi is read first; when that fails, BlueZ is not asked and `error` keeps NetworkManager's
  // reason.
  return (!wifi || ReadWirelessEnabled(*bus, &state->wifi, error)) &&
         (!bluetooth || ReadAdaptersPowered(*bus, &state->bluetooth, error));
}

bool DesktopRadios::SwitchWifi(bool on, std::string *error) {
  SystemBus *bus = nullptr;
  if (!Bus(&bus, error))
    return false;
  // With no bus there is no daemon above rfkill to switch, so the call counts as done.
  return bus == nullptr || SetWirelessEnabled(*bus, on, error);
}

bool DesktopRadios::AwaitWifi(std::string *error) {
  SystemBus *bus = nullptr;
  if (!Bus(&bus, error))
    return false;
  return bus == nullptr || AwaitWirelessEnabled(*bus, error);
}

bool DesktopRadios::PowerBluetooth(bool unblocked, std::string *error) {
  SystemBus *bus = nullptr;
  if (!Bus(&bus, error))
    return false;
  return bus == nullptr || PowerAdapters(*bus, unblocked, error);
}

} // namespace rfkill
