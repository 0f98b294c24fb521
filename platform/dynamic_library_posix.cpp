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
// taken from it. The way is walked one name at a time, links included; only a regular file is
// opened, it is checked while it is open, and that open file is what the loader gets.
#include "platform/dynamic_library_posix.h"
#include "platform/platform.h"
#include "shared/file_trust_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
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

/// "<what>: <reason>; TALV.dll there is not loaded".
bool Refuse(const std::string &what, const std::string &reason, const char *fileName,
            std::string *error) {
  *error = what + ": " + reason + "; " + fileName + " there is not loaded";
  return false;
}

/// Refuses for the system's reason `cause`; a descriptor limit is named as such, since it says
/// nothing about `what`.
bool RefuseFor(const std::string &what, int cause, const char *fileName, std::string *error) {
  if (const std::string limit = shared::DescriptorLimit(cause); !limit.empty()) {
    *error = std::string(fileName) + ": cannot be looked for: " + limit;
    return false;
  }
  return Refuse(what, std::strerror(cause), fileName, error);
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

std::string Join(const std::string &folder, const std::string &name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

/// A path's names, first to last, empty ones and "." left out.
std::deque<std::string> Names(const std::string &path) {
  std::deque<std::string> names;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    if (end > start && path.compare(start, end - start, ".") != 0)
      names.emplace_back(path, start, end - start);
    start = end + 1;
  }
  return names;
}

/// Why an entry of a sticky folder that others can write to is not used.
constexpr char kInOpenFolder[] = "in a folder where others can create entries";

/// Links followed before a path counts as a loop, as the kernel counts them.
constexpr int kMaxLinks = 40;

/// A walk down the folders from "/", one at a time, each checked while it is held open, so
/// that none can be swapped between its check and the next step. Symbolic links are read and
/// followed here, not by the kernel, so that each is checked too.
class Walk {
public:
  explicit Walk(const char *fileName) : m_fileName(fileName) {}
  ~Walk() { Close(); }
  Walk(const Walk &) = delete;
  Walk &operator=(const Walk &) = delete;

  enum class Result { Reached, Missing, Refused };

  /// Goes down `path` from "/" (relative: from the folder reached). A name that does not exist,
  /// or that is not a folder, gives Missing; an untrustworthy folder or link Refused, with the
  /// reason in `error`.
  Result Follow(const std::string &path, std::string *error);

  /// What `name` in the folder reached is: its status, not following a symbolic link. A link is
  /// followed (its folders entered) until `name` names something that is not a link. False,
  /// with the reason in `error`, when there is nothing there, or a link cannot be relied on.
  bool Final(std::string *name, struct stat *status, std::string *error);

  int folder() const { return m_fd; }
  const std::string &path() const { return m_path; }
  /// Whether others can create entries in the folder reached (see shared::Untrustworthy).
  bool openToEntries() const { return m_openToEntries; }

private:
  Result Restart(std::string *error);
  Result Enter(int fd, std::string path, bool entry, std::string *error);
  bool TrustedLink(const std::string &name, std::string *error);
  bool ReadLink(const std::string &name, std::string *target, std::string *error);
  void Close() {
    if (m_fd >= 0)
      close(m_fd);
    m_fd = -1;
  }

  const char *m_fileName;
  int m_fd = -1;
  std::string m_path;
  struct stat m_status = {};
  bool m_openToEntries = false;
  int m_links = 0;
};

Walk::Result Walk::Restart(std::string *error) {
  return Enter(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/", false, error);
}

/// Holds `fd`, the folder at `path`, in place of the folder reached, once it is checked. With
/// `entry`, it is an entry of the folder reached (not "/" or "..").
Walk::Result Walk::Enter(int fd, std::string path, bool entry, std::string *error) {
  const bool inOpenFolder = entry && m_openToEntries;
  Close();
  m_fd = fd;
  m_path = std::move(path);
  if (m_fd < 0 || fstat(m_fd, &m_status) != 0) {
    const int cause = errno;
    if (cause == ENOENT || cause == ENOTDIR)
      return Result::Missing;
    RefuseFor(m_path, cause, m_fileName, error);
    return Result::Refused;
  }
  if (const std::string reason = shared::Untrustworthy(m_fd, m_status, &m_openToEntries);
      !reason.empty()) {
    Refuse(m_path, reason, m_fileName, error);
    return Result::Refused;
  }
  // Others may write to this one too: anybody could have renamed it into place.
  if (inOpenFolder && m_openToEntries) {
    Refuse(m_path, kInOpenFolder, m_fileName, error);
    return Result::Refused;
  }
  return Result::Reached;
}

/// A link in a folder where others may create entries is never followed, whoever owns it:
/// anybody may have renamed it there, root's links included.
bool Walk::TrustedLink(const std::string &name, std::string *error) {
  if (++m_links > kMaxLinks)
    return RefuseFor(Join(m_path, name), ELOOP, m_fileName, error);
  if (!m_openToEntries)
    return true;
  return Refuse(Join(m_path, name), std::string("a symbolic link ") + kInOpenFolder, m_fileName,
                error);
}

bool Walk::ReadLink(const std::string &name, std::string *target, std::string *error) {
  char text[PATH_MAX];
  const ssize_t length = readlinkat(m_fd, name.c_str(), text, sizeof text);
  if (length < 0 || length == sizeof text)
    return RefuseFor(Join(m_path, name), length < 0 ? errno : ENAMETOOLONG, m_fileName, error);
  target->assign(text, static_cast<std::size_t>(length));
  return true;
}

Walk::Result Walk::Follow(const std::string &path, std::string *error) {
  std::deque<std::string> names = Names(path);
  Result result = path.starts_with('/') || m_fd < 0 ? Restart(error) : Result::Reached;
  while (result == Result::Reached && !names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name == "..") {
      result = Enter(openat(m_fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC),
                     m_path.substr(0, std::max<std::size_t>(m_path.rfind('/'), 1)), false, error);
      continue;
    }
    struct stat status;
    if (fstatat(m_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR)
        return Result::Missing;
      RefuseFor(Join(m_path, name), errno, m_fileName, error);
      return Result::Refused;
    }
    if (S_ISLNK(status.st_mode)) {
      std::string target;
      if (!TrustedLink(name, error) || !ReadLink(name, &target, error))
        return Result::Refused;
      std::deque<std::string> more = Names(target);
      names.insert(names.begin(), more.begin(), more.end());
      if (target.starts_with('/'))
        result = Restart(error);
      continue;
    }
    if (!S_ISDIR(status.st_mode))
      return Result::Missing;
    result = Enter(openat(m_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                   Join(m_path, name), true, error);
  }
  return result;
}

bool Walk::Final(std::string *name, struct stat *status, std::string *error) {
  for (;;) {
    if (fstatat(m_fd, name->c_str(), status, AT_SYMLINK_NOFOLLOW) != 0)
      return RefuseFor(Join(m_path, *name), errno, m_fileName, error);
    if (!S_ISLNK(status->st_mode))
      return true;
    std::string target;
    if (!TrustedLink(*name, error) || !ReadLink(*name, &target, error))
      return false;
    const std::size_t slash = target.rfind('/');
    *name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const Result result = Follow(folder, error);
    if (result == Result::Missing)
      return RefuseFor(target, ENOENT, m_fileName, error);
    if (result == Result::Refused)
      return false;
    if (name->empty() || *name == "." || *name == "..")
      return Refuse(target, "not a regular file", m_fileName, error);
  }
}

} // namespace

int OpenTrustedLibrary(const std::string &folder, const char *fileName, std::string *path,
                       std::string *error) {
  // Nothing of that name here: the next place is looked into. A place that cannot even be
  // looked into is no place to pass over, since it may hold the library that was meant.
  Walk walk(fileName);
  if (walk.Follow(folder, error) != Walk::Result::Reached)
    return -1;
  struct stat status;
  if (fstatat(walk.folder(), fileName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT)
      RefuseFor(Join(walk.path(), fileName), errno, fileName, error);
    return -1;
  }
  // From here on, the folder holds the name: whatever stands in the way is a refusal.
  std::string name = fileName;
  if (!walk.Final(&name, &status, error))
    return -1;
  *path = Join(walk.path(), name);
  if (walk.openToEntries())
    return Refuse(*path, kInOpenFolder, fileName, error), -1;
  // Only a regular file is ever opened: a device may act on the open itself. Without blocking
  // all the same: a FIFO put in its place would hold the open until somebody writes to it.
  if (!S_ISREG(status.st_mode))
    return Refuse(*path, "not a regular file", fileName, error), -1;
  const int file =
      openat(walk.folder(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0)
    return RefuseFor(*path, errno, fileName, error), -1;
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
  Refuse(*path, reason, fileName, error);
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
