// Dynamic libraries on POSIX systems, through the dynamic loader (dlopen).
//
// The places to look in are walked here and every library is loaded by its full path: the
// loader's own search by a bare name would take an empty LD_LIBRARY_PATH entry for the current
// directory. The first place that holds the library decides: a library there that another user
// could have put in place, or that does not load, ends the search with the reason. The file is
// checked while it is open, and that open file is what the loader gets.
#include "platform/dynamic_library_posix.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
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

/// Why the user cannot rely on the file or folder with `status`, or empty when it can: nobody
/// but root and the user may own it, and nobody else may write to it, neither everybody nor a
/// group other than root's. A folder that others may write to passes when it is sticky, as
/// /tmp is: nobody can then rename or remove another's entries in it.
std::string Untrustworthy(const struct stat &status) {
  if (status.st_uid != 0 && status.st_uid != geteuid())
    return "belongs to another user";
  if (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0)
    return {};
  if ((status.st_mode & S_IWOTH) != 0)
    return "others can write to it";
  if ((status.st_mode & S_IWGRP) != 0 && status.st_gid != 0) {
    const struct group *group = getgrgid(status.st_gid);
    return "group " +
           (group != nullptr ? std::string(group->gr_name) : std::to_string(status.st_gid)) +
           " can write to it";
  }
  return {};
}

std::string Refusal(const std::string &what, const std::string &reason, const char *fileName) {
  return what + ": " + reason + "; " + fileName + " there is not loaded";
}

/// Opens the absolute, resolved `folder` one folder at a time from "/", checking each on the way
/// while it is open, so that none can be swapped between its check and the next step. Returns
/// the folder's descriptor, or -1 with the reason in `error`.
int OpenTrustedFolder(const std::string &folder, const char *fileName, std::string *error) {
  int current = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string walked = "/";
  for (std::size_t start = 1;;) {
    struct stat status;
    std::string reason =
        current < 0 || fstat(current, &status) != 0 ? std::strerror(errno) : Untrustworthy(status);
    if (!reason.empty()) {
      if (current >= 0)
        close(current);
      *error = Refusal(walked, reason, fileName);
      return -1;
    }
    if (start >= folder.size())
      return current;
    std::size_t end = folder.find('/', start);
    if (end == std::string::npos)
      end = folder.size();
    const std::string name = folder.substr(start, end - start);
    walked = folder.substr(0, end);
    start = end + 1;
    if (name.empty())
      continue;
    const int next = openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(current);
    current = next;
  }
}

std::string FolderOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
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
  const std::size_t end = folder.find_last_not_of('/');
  const std::string candidate =
      folder.substr(0, end == std::string::npos ? 0 : end + 1) + "/" + fileName;
  struct stat status;
  if (lstat(candidate.c_str(), &status) != 0) {
    // Nothing of that name here; a place that cannot even be looked into is no place to pass
    // over, since it may hold the library that was meant.
    if (errno != ENOENT && errno != ENOTDIR)
      *error = Refusal(candidate, std::strerror(errno), fileName);
    return -1;
  }
  // A symbolic link is followed once, here; then both the folder that holds the name and the
  // folder that holds the file must be trustworthy, all the way from "/".
  char resolvedFile[PATH_MAX], resolvedFolder[PATH_MAX];
  if (realpath(candidate.c_str(), resolvedFile) == nullptr ||
      realpath(folder.c_str(), resolvedFolder) == nullptr) {
    *error = Refusal(candidate, std::strerror(errno), fileName);
    return -1;
  }
  *path = resolvedFile;
  const std::string fileFolder = FolderOf(*path);
  if (fileFolder != resolvedFolder) {
    const int named = OpenTrustedFolder(resolvedFolder, fileName, error);
    if (named < 0)
      return -1;
    close(named);
  }
  const int directory = OpenTrustedFolder(fileFolder, fileName, error);
  if (directory < 0)
    return -1;
  // Without blocking: a FIFO would hold the open until somebody writes to it.
  const int file = openat(directory, path->c_str() + path->rfind('/') + 1,
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const int cause = errno;
  close(directory);
  std::string reason;
  if (file < 0)
    reason = std::strerror(cause);
  else if (fstat(file, &status) != 0)
    reason = std::strerror(errno);
  else if (!S_ISREG(status.st_mode))
    reason = "not a regular file";
  else
    reason = Untrustworthy(status);
  if (reason.empty())
    return file;
  if (file >= 0)
    close(file);
  *error = Refusal(candidate, reason, fileName);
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
  // folder, then the installed layout, ../lib/velmira beside it. The first place that holds the
  // library decides: another place may hold a library for other radios than the ones meant.
  // Lazy binding: the library's functions are resolved when first called.
  std::vector<std::string> places;
  if (const char *paths = std::getenv("LD_LIBRARY_PATH"); paths != nullptr) {
    for (const char *entry = paths; *entry != '\0';) {
      const std::size_t length = std::strcspn(entry, ":;");
      if (entry[0] == '/')
        places.emplace_back(entry, length);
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
      if (error->empty())
        continue;
      return nullptr;
    }
    void *module = LoadOpenedLibrary(file, path, "/proc/self/fd/", error);
    close(file);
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
