// Dynamic libraries on POSIX systems, through the dynamic loader (dlopen).
//
// The places to look in are walked here and every library is loaded by its full path: the
// loader's own search by a bare name would take an empty LD_LIBRARY_PATH entry for the current
// directory. A library that another user could have put in place is passed over.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string LoaderError(const char *fallback) {
  const char *reason = dlerror();
  return reason != nullptr ? reason : fallback;
}

/// The folder of the running executable, or empty. Where /proc is not mounted, the path the
/// program was started by (which the kernel keeps for it) is resolved instead: the program
/// never changes its working directory, so a relative one still holds.
std::string ExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
  } else {
    // The kernel hands the address over as an integer.
    const auto *started =
        reinterpret_cast<const char *>(getauxval(AT_EXECFN)); // NOLINT(performance-no-int-to-ptr)
    if (started == nullptr || realpath(started, path) == nullptr)
      return {};
  }
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? std::string(path, static_cast<std::size_t>(slash - path)) : "";
}

/// Why the user cannot rely on the file or folder with `status`, or null when it can: nobody
/// but root and the user may own it or write to it (a world-writable folder only when sticky,
/// as /tmp is, so that nobody can replace another's file in it).
const char *Untrustworthy(const struct stat &status) {
  if (status.st_uid != 0 && status.st_uid != geteuid())
    return "belongs to another user";
  if ((status.st_mode & S_IWOTH) != 0 && !(S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX)))
    return "others can write to it";
  return nullptr;
}

/// Loads `folder`/`fileName` when that file exists. Returns null when it does not; when it
/// cannot be relied on (not a regular file, or a file or folder that another user could have
/// put there) or cannot be loaded, also with the reason in `error`, and the search goes on.
void *LoadFrom(const std::string &folder, const char *fileName, std::string *error) {
  const std::string path = folder + "/" + fileName;
  struct stat file, directory;
  if (stat(path.c_str(), &file) != 0)
    return nullptr;
  const char *refusal = nullptr;
  std::string refused = path;
  if (!S_ISREG(file.st_mode)) {
    refusal = "not a regular file";
  } else if ((refusal = Untrustworthy(file)) == nullptr && stat(folder.c_str(), &directory) == 0 &&
             (refusal = Untrustworthy(directory)) != nullptr) {
    refused = folder;
  }
  if (refusal != nullptr) {
    *error = refused + ": " + refusal + "; " + fileName + " there is not loaded";
    return nullptr;
  }
  void *module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr)
    *error = LoaderError("cannot load the library");
  return module;
}

} // namespace

ModuleHandle FindLoadedModule(const char *name) {
  // Walk the objects in the process and compare file names: dlopen with RTLD_NOLOAD and a bare
  // name would search the file system first.
  struct Search {
    std::string fileName;
    std::string path;
  } search{std::string(name) + ".dll", {}};
  dl_iterate_phdr(
      [](dl_phdr_info *info, std::size_t, void *data) -> int {
        auto *search = static_cast<Search *>(data);
        const char *slash = std::strrchr(info->dlpi_name, '/');
        if (search->fileName != (slash != nullptr ? slash + 1 : info->dlpi_name))
          return 0;
        search->path = info->dlpi_name;
        return 1;
      },
      &search);
  if (search.path.empty())
    return nullptr;
  void *module = dlopen(search.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (module == nullptr)
    return nullptr;
  // RTLD_NOLOAD took a reference; give it back at once. The module stays mapped for as long as
  // whoever loaded it keeps it, which is what a caller that adopts it relies on.
  dlclose(module);
  return module;
}

ModuleHandle LoadModule(const char *fileName, std::string *error) {
  // LD_LIBRARY_PATH first, its absolute entries only: an empty or relative entry names the
  // current directory or a folder in it, which is never searched. Then the executable's own
  // folder, then the installed layout, ../lib/velmira beside it. The first library found that
  // loads is taken. Lazy binding: the library's functions are resolved when first called.
  if (const char *paths = std::getenv("LD_LIBRARY_PATH"); paths != nullptr) {
    for (const char *entry = paths; *entry != '\0';) {
      const std::size_t length = std::strcspn(entry, ":;");
      if (entry[0] == '/') {
        if (void *module = LoadFrom(std::string(entry, length), fileName, error))
          return module;
      }
      entry += length + (entry[length] != '\0' ? 1 : 0);
    }
  }
  if (const std::string folder = ExecutableFolder(); !folder.empty()) {
    for (const std::string &candidate : {folder, folder + "/../lib/velmira"}) {
      if (void *module = LoadFrom(candidate, fileName, error))
        return module;
    }
  }
  // A library that was found but could not be loaded says why; else none was found.
  if (error->empty())
    *error = std::string(fileName) + ": not found beside the program, in ../lib/velmira or in "
                                     "LD_LIBRARY_PATH";
  return nullptr;
}

void *FindExport(ModuleHandle module, const char *name, std::string *error) {
  dlerror();
  void *address = dlsym(module, name);
  if (address == nullptr)
    *error = LoaderError("the export is missing");
  return address;
}

void ReleaseModule(ModuleHandle module) { dlclose(module); }

} // namespace platform
