// The desktop's radio daemons in a build without sd-bus: none is asked, so the kernel's rfkill
// state alone counts.
#include "talv/rfkill/desktop_radios.h"

namespace rfkill {

class SystemBus {};

DesktopRadios::DesktopRadios() = default;
DesktopRadios::~DesktopRadios() = default;

std::string DesktopRadios::EnvironmentRefusal() { return {}; }

bool DesktopRadios::Read(bool, bool, DesktopState *state, std::string *) {
  *state = {};
  return true;
}

bool DesktopRadios::SwitchWifi(bool, std::string *) { return true; }

bool DesktopRadios::AwaitWifi(std::string *) { return true; }

bool DesktopRadios::PowerBluetooth(bool, std::string *) { return true; }

} // namespace rfkill
