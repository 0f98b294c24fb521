// Dynamic libraries on POSIX systems, through the dynamic loader (dlopen).
//
// The places to look in are walked here and every library is loaded by its full path: the
// loader's own search by a bare name would take an empty LD_LIBRARY_PATH entry for the current
// directory. The first place that holds the library decides: a library there that another user
// could have put in place, or that does not load, ends the search with the reason. Somebody could
// have put it in place when anybody but root and the user can write to the file or to a folder
// on its way, by the mode, an access ACL or a group with other members. A sticky folder that
// others can write to, as /tmp is, is only passed through: anybody may rename a file or link of
// any owner into it, so only a folder of root's or the user's that nobody else can write to is
// taken from it. The way is walked one name at a time, links included (platform/path_walk_posix.h);
// only a regular file is opened, it is checked while it is open, and that open file is what the
// loader gets.
#include "platform/dynamic_library_posix.h"
#include "platform/path_walk_posix.h"
#include "platform/platform.h"
#include "shared/file_trust_posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr int kLoadFlags = RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE;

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

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Loads `name`; a loader message that names it names `shown` instead.
void *Load(const std::string &name, const std::string &shown, std::string *error) {
  void *module = dlopen(name.c_str(), kLoadFlags);
  if (module == nullptr) {
    *error = LoaderError("cannot load the library");
    if (error->compare(0, name.size(), name) == 0)
      error->replace(0, name.size(), shown);
  }
  return module;
}

} // namespace

int OpenTrustedLibrary(const std::string &folder, const char *fileName, std::string *path,
                       std::string *error) {
  // Nothing of that name here: the next place is looked into. A place that cannot even be
  // looked into is no place to pass over, since it may hold the library that was meant.
  PathWalk walk(fileName);
  if (walk.Follow(folder, error) != PathWalk::Result::Reached)
    return -1;
  struct stat status;
  if (fstatat(walk.folder(), fileName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT)
      RefuseLibraryFor(JoinPath(walk.path(), fileName), errno, fileName, error);
    return -1;
  }
  // From here on, the folder holds the name: whatever stands in the way is a refusal.
  std::string name = fileName;
  if (!walk.Final(&name, &status, error))
    return -1;
  *path = JoinPath(walk.path(), name);
  if (walk.openToEntries())
    return RefuseLibrary(*path, kInOpenFolder, fileName, error), -1;
  // Only a regular file is ever opened: a device may act on the open itself. Without blocking
  // all the same: a FIFO put in its place would hold the open until somebody writes to it.
  if (!S_ISREG(status.st_mode))
    return RefuseLibrary(*path, "not a regular file", fileName, error), -1;
  const int file =
      openat(walk.folder(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0)
    return RefuseLibraryFor(*path, errno, fileName, error), -1;
  struct stat opened;
  std::string reason;
  if (fstat(file, &opened) != 0)
    reason = std::strerror(errno);
  else if (!SameFile(opened, status) || !S_ISREG(opened.st_mode))
    reason = "replaced while it was being checked";
  else
    reason = shared::Untrustworthy(file, opened);
  if (reason.empty())
    return file;
  close(file);
  RefuseLibrary(*path, reason, fileName, error);
  return -1;
}

void *LoadOpenedLibrary(int descriptor, const std::string &path, const char *descriptorFolder,
                        std::string *error) {
  struct stat opened, named;
  if (fstat(descriptor, &opened) != 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  const std::string byDescriptor = descriptorFolder + std::to_string(descriptor);
  if (stat(byDescriptor.c_str(), &named) == 0 && SameFile(opened, named))
    return Load(byDescriptor, path, error);
  // No /proc: the path is loaded. Every folder on it was checked, so only root or the user can
  // have replaced the file since; should they have, the library is not used.
  void *module = Load(path, path, error);
  if (module != nullptr && (stat(path.c_str(), &named) != 0 || !SameFile(opened, named))) {
    dlclose(module);
    *error = path + ": replaced while it was being loaded; not used";
    return nullptr;
  }
  return module;
}

ModuleHandle FindLoadedModule(const char *name) {
  // PathWalk the objects in the process and compare file names: dlopen with RTLD_NOLOAD and a bare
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
  // current directory or a folder in it, which is never searched for the library (the system's
  // loader still searches it for the libraries that the library needs). Then the executable's own
  // folder, then the installed layout, ../lib/velmira beside it. The first place that holds the
  // library decides: another place may hold a library for other radios than the ones meant.
  // Lazy binding: the library's functions are resolved when first called.
  std::vector<std::string> places;
  if (const char *paths = std::getenv("LD_LIBRARY_PATH"); paths != nullptr) {
    for (const char *entry = paths; *entry != '\0';) {
      const std::size_t length = std::strcspn(entry, ":;");
      if (entry[0] == '/') {
        places.emplace_back(entry, length);
      } else {
        // Said exactly: the loader's own search, which velmira does not control, takes the entry.
        const std::string loader = std::string("; the system's loader still looks there for the "
                                               "libraries that ") +
                                   fileName + " and its libraries need";
        DebugOutput((length == 0 ? std::string("empty LD_LIBRARY_PATH entry skipped: ") + fileName +
                                       " is never looked for in the current directory" + loader
                                 : "LD_LIBRARY_PATH entry \"" + std::string(entry, length) +
                                       "\" skipped: a relative path; " + fileName +
                                       " is never looked for in the current directory or its "
                                       "folders" +
                                       loader)
                        .c_str());
        // A folder that does hold the library was meant, and is written as the README's example
        // is without its $PWD: said, since the run goes on with another library or none.
        const std::string relative(entry, length);
        if (length != 0 && access((relative + '/' + fileName).c_str(), F_OK) == 0) {
          std::string line = "LD_LIBRARY_PATH entry \"" + relative + "\" holds ";
          line.append(fileName)
              .append(" but is relative, and only absolute entries are searched for it: write it "
                      "as \"$PWD/")
              .append(relative)
              .append("\"");
          WriteErrorLine(line);
        }
      }
      entry += length + (entry[length] != '\0' ? 1 : 0);
    }
  }
  if (const std::string folder = ExecutableFolder(); !folder.empty()) {
    places.push_back(folder);
    places.push_back(folder + "/../lib/velmira");
  }
  for (const std::string &place : places) {
    std::string path;
    const int file = OpenTrustedLibrary(place, fileName, &path, error);
    if (file < 0) {
      if (!error->empty())
        return nullptr;
      DebugOutput((place + ": no " + fileName + " there").c_str());
      continue;
    }
    void *module = LoadOpenedLibrary(file, path, "/proc/self/fd/", error);
    close(file);
    if (module != nullptr)
      DebugOutput(("loaded " + path).c_str());
    return module;
  }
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

int CallEntryPoint(TALVEvaluateFunction entry, const HardwareRequest &request) {
  return entry(request);
}

} // namespace platform
