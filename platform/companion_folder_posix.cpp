#include "platform/companion_folder_posix.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

const char *Variable(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

std::string CompanionFolder() {
  if (const char *runtime = Variable("XDG_RUNTIME_DIR"))
    return std::string(runtime) + "/velmira";
  const char *temporary = Variable("TMPDIR");
  return std::string(temporary != nullptr ? temporary : "/tmp") + "/velmira-" +
         std::to_string(geteuid());
}

bool Refuse(std::string *error, const std::string &folder, const char *reason) {
  *error = folder + ": " + reason;
  return false;
}

/// Checks that `folder` is the user's own and closed to everybody else; with `use` Create,
/// makes it first when it is missing.
bool PrivateFolder(const std::string &folder, FolderUse use, std::string *error) {
  if (use == FolderUse::Create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return Refuse(error, folder, std::strerror(errno));
  struct stat status;
  if (lstat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT && use == FolderUse::Find) {
      error->clear();
      return false;
    }
    return Refuse(error, folder, std::strerror(errno));
  }
  if (S_ISLNK(status.st_mode))
    return Refuse(error, folder, "is a symbolic link, not a folder of the user's own");
  if (!S_ISDIR(status.st_mode))
    return Refuse(error, folder, "is not a folder");
  if (status.st_uid != geteuid())
    return Refuse(error, folder, "belongs to another user");
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return Refuse(error, folder, "is open to other users");
  return true;
}

} // namespace

bool CompanionSocketAddress(const char *name, FolderUse use, SocketAddress *address,
                            std::string *error) {
  const std::string folder = CompanionFolder();
  if (!PrivateFolder(folder, use, error))
    return false;
  const std::string path = folder + "/" + name;
  std::memset(&address->address, 0, sizeof address->address);
  address->address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address->address.sun_path)
    return Refuse(error, path, "the path is too long for a socket");
  std::memcpy(address->address.sun_path, path.c_str(), path.size() + 1);
  address->length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

} // namespace platform
