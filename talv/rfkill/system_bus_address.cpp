#include "talv/rfkill/system_bus_address.h"
#include "talv/common/file_linux.h"
#include "talv/common/privileged_run.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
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

/// Whether `address` names the standard system bus's socket, by another spelling or not; or
/// names none while no system bus runs, so that there is no bus to ask at either.
bool IsStandardBus(const std::string &address) {
  if (address == kStandardSystemBus)
    return true;
  const std::string given = PlainSocketPath(address);
  if (given.empty())
    return false;
  struct stat named, standard;
  const bool namedThere = stat(given.c_str(), &named) == 0;
  const bool namedAbsent = !namedThere && errno == ENOENT;
  const bool standardThere = stat(PlainSocketPath(kStandardSystemBus).c_str(), &standard) == 0;
  const bool standardAbsent = !standardThere && errno == ENOENT;
  if (namedThere && standardThere)
    return S_ISSOCK(named.st_mode) && named.st_dev == standard.st_dev &&
           named.st_ino == standard.st_ino;
  return namedAbsent && standardAbsent;
}

} // namespace

bool SystemBusAddress(std::string *address, std::string *error) {
  *address = talv::PrivilegedRun() ? "" : GivenAddress();
  if (address->empty())
    *address = kStandardSystemBus;
  const std::string path = PlainSocketPath(*address);
  if (path.empty() || access(path.c_str(), F_OK) == 0)
    return true;
  if (errno != ENOENT) {
    *error = talv::FileError(path, "cannot look at the system bus's socket", errno);
    return false;
  }
  address->clear();
  return true;
}

std::string BusAddressRefusal() {
  const std::string given = GivenAddress();
  if (given.empty() || !talv::PrivilegedRun() || IsStandardBus(given))
    return {};
  const std::string socket = PlainSocketPath(kStandardSystemBus);
  return std::string(kVariable) +
         " is set: a run as root or with privileges uses the system bus at " + socket +
         " alone; unset the variable";
}

} // namespace rfkill
