#include "talv/rfkill/system_bus_address.h"
#include "talv/rfkill/rfkill_device.h"

#include <cstdlib>
#include <unistd.h>

namespace rfkill {
namespace {

constexpr char kPathKey[] = "unix:path=";
constexpr char kVariable[] = "DBUS_SYSTEM_BUS_ADDRESS";

/// The socket path of an address "unix:path=..." that is plain (no escapes, one address), or
/// empty for any other address, which only connecting can check.
std::string PlainSocketPath(const std::string &address) {
  if (address.rfind(kPathKey, 0) != 0)
    return {};
  std::string path = address.substr(sizeof kPathKey - 1);
  if (path.find_first_of(",;%") != std::string::npos)
    return {};
  return path;
}

/// DBUS_SYSTEM_BUS_ADDRESS, or empty where it is unset or empty.
std::string GivenAddress() {
  const char *given = std::getenv(kVariable);
  return given != nullptr ? given : "";
}

} // namespace

std::string SystemBusAddress() {
  std::string address = PrivilegedRun() ? "" : GivenAddress();
  if (address.empty())
    address = kStandardSystemBus;
  const std::string path = PlainSocketPath(address);
  if (!path.empty() && access(path.c_str(), F_OK) != 0)
    return {};
  return address;
}

std::string BusAddressRefusal() {
  const std::string given = GivenAddress();
  if (given.empty() || given == kStandardSystemBus || !PrivilegedRun())
    return {};
  const std::string socket = PlainSocketPath(kStandardSystemBus);
  return std::string(kVariable) +
         " is set: a run as root or with privileges uses the system bus at " + socket +
         " alone; unset the variable";
}

} // namespace rfkill
