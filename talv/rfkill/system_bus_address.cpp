#include "talv/rfkill/system_bus_address.h"

#include <cstdlib>
#include <unistd.h>

namespace rfkill {
namespace {

constexpr char kStandardSocket[] = "/run/dbus/system_bus_socket";
constexpr char kPathKey[] = "unix:path=";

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

} // namespace

std::string SystemBusAddress() {
  const char *given = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string address =
      given != nullptr && *given != '\0' ? given : std::string(kPathKey) + kStandardSocket;
  const std::string path = PlainSocketPath(address);
  if (!path.empty() && access(path.c_str(), F_OK) != 0)
    return {};
  return address;
}

} // namespace rfkill
