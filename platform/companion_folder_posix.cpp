/*
 * Builds the Unix socket address of a named companion socket inside the user's private companion
 * folder, once shared::PrivateFolder has accepted that folder.
 */
#include "platform/companion_folder_posix.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace platform {
namespace {

const char *Variable(const char *name) {
  const char *value = std::getenv(name);
  // An unset or relative variable is ignored, so the fallback applies.
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

std::string CompanionFolder() {
  if (const char *runtime = Variable("XDG_RUNTIME_DIR"))
    return std::string(runtime) + "/velmira";
  const char *temporary = Variable("TMPDIR");
  return std::string(temporary != nullptr ? temporary : "/tmp") + "/velmira-" +
         std::to_string(geteuid());
}

} // namespace

bool CompanionSocketAddress(const char *name, FolderUse use, SocketAddress *address,
                            std::string *error) {
  const std::string folder = CompanionFolder();
  if (!shared::PrivateFolder(folder, use, shared::FolderPrivacy::Closed, error))
    return false;
  const std::string path = folder + "/" + name;
  std::memset(&address->address, 0, sizeof address->address);
  address->address.sun_family = AF_UNIX;
  // The path and its terminating null must both fit into sun_path.
  if (path.size() >= sizeof address->address.sun_path) {
    *error = path + ": the path is too long for a socket";
    return false;
  }
  std::memcpy(address->address.sun_path, path.c_str(), path.size() + 1);
  // The length counts the terminating null after the path.
  address->length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

} // namespace platform
