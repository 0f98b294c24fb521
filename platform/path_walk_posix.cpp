/*
 * Walks a path down from "/" one name at a time, holding each folder open by descriptor so that
 * every step starts from the folder just checked. Follow splits the path into names, enters each
 * folder through Enter, which checks it with shared::Untrustworthy, and puts each symbolic link's
 * target in front of the names still to walk. Final then resolves the last name, following links
 * until it reaches something that is not one. m_fd, m_path and m_openToEntries describe the folder
 * reached, and each step reads them.
 */
#include "platform/path_walk_posix.h"
#include "shared/file_trust_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace platform {
namespace {

/// A path's names, first to last, empty ones and "." left out.
std::deque<std::string> Names(const std::string &path) {
  std::deque<std::string> names;
  // The test is <= so that the name after the last slash is taken too: "/a//./b" gives a and b,
  // and a trailing slash adds nothing.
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

/// Links followed before a path counts as a loop, as the kernel counts them.
constexpr int kMaxLinks = 40;

} // namespace

bool RefuseLibrary(const std::string &what, const std::string &reason, const char *fileName,
                   std::string *error) {
  *error = what + ": " + reason + "; " + fileName + " there is not loaded";
  return false;
}

bool RefuseLibraryFor(const std::string &what, int cause, const char *fileName,
                      std::string *error) {
  // A descriptor limit says nothing about `what`, so the message names only the library.
  if (const std::string limit = shared::DescriptorLimit(cause); !limit.empty()) {
    *error = std::string(fileName) + ": cannot be looked for: " + limit;
    return false;
  }
  return RefuseLibrary(what, std::strerror(cause), fileName, error);
}

std::string JoinPath(const std::string &folder, const std::string &name) {
  // This avoids a doubled slash at the root: ("/", "lib") gives "/lib", and ("/a", "lib") gives
  // "/a/lib".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

void PathWalk::Close() {
  if (m_fd >= 0)
    close(m_fd);
  m_fd = -1;
}

PathWalk::Result PathWalk::Restart(std::string *error) {
  // The root is no entry of a folder, so Enter's open-folder rule does not apply to it.
  return Enter(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/", false, error);
}

/// Holds `fd`, the folder at `path`, in place of the folder reached, once it is checked. With
/// `entry`, it is an entry of the folder reached (not "/" or "..").
PathWalk::Result PathWalk::Enter(int fd, std::string path, bool entry, std::string *error) {
  // This is read before the new folder's check overwrites m_openToEntries, so it tells whether the
  // folder holding this entry lets others create entries.
  const bool inOpenFolder = entry && m_openToEntries;
  Close();
  m_fd = fd;
  m_path = std::move(path);
  // errno comes from the open that made `fd` or from fstat; a name that is gone or is not a folder
  // gives Missing, and any other cause is a refusal.
  if (m_fd < 0 || fstat(m_fd, &m_status) != 0) {
    const int cause = errno;
    if (cause == ENOENT || cause == ENOTDIR)
      return Result::Missing;
    RefuseLibraryFor(m_path, cause, m_fileName, error);
    return Result::Refused;
  }
  if (const std::string reason = shared::Untrustworthy(m_fd, m_status, &m_openToEntries);
      !reason.empty()) {
    RefuseLibrary(m_path, reason, m_fileName, error);
    return Result::Refused;
  }
  // Others may write to this one too: anybody could have renamed it into place.
  if (inOpenFolder && m_openToEntries) {
    RefuseLibrary(m_path, kInOpenFolder, m_fileName, error);
    return Result::Refused;
  }
  return Result::Reached;
}

/// A link in a folder where others may create entries is never followed, whoever owns it:
/// anybody may have renamed it there, root's links included.
bool PathWalk::TrustedLink(const std::string &name, std::string *error) {
  // m_links is never reset, so the limit counts every link that this walk has followed, across
  // calls.
  if (++m_links > kMaxLinks)
    return RefuseLibraryFor(JoinPath(m_path, name), ELOOP, m_fileName, error);
  if (!m_openToEntries)
    return true;
  return RefuseLibrary(JoinPath(m_path, name), std::string("a symbolic link ") + kInOpenFolder,
                       m_fileName, error);
}

bool PathWalk::ReadLink(const std::string &name, std::string *target, std::string *error) {
  char text[PATH_MAX];
  const ssize_t length = readlinkat(m_fd, name.c_str(), text, sizeof text);
  // A result that fills the buffer may be cut short, so it is refused as too long; readlinkat
  // writes no terminating NUL, hence the explicit length.
  if (length < 0 || length == sizeof text)
    return RefuseLibraryFor(JoinPath(m_path, name), length < 0 ? errno : ENAMETOOLONG, m_fileName,
                            error);
  target->assign(text, static_cast<std::size_t>(length));
  return true;
}

PathWalk::Result PathWalk::Follow(const std::string &path, std::string *error) {
  std::deque<std::string> names = Names(path);
  // An absolute path, or a walk that holds no folder yet, starts again at "/"; a relative one goes
  // on from the folder reached.
  Result result = path.starts_with('/') || m_fd < 0 ? Restart(error) : Result::Reached;
  while (result == Result::Reached && !names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name == "..") {
      // This goes up through the held folder's own "..", not by path; the path drops its last
      // name, so "/a/b" gives "/a", and "/a" gives "/" through the max with 1.
      result = Enter(openat(m_fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC),
                     m_path.substr(0, std::max<std::size_t>(m_path.rfind('/'), 1)), false, error);
      continue;
    }
    struct stat status;
    if (fstatat(m_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR)
        return Result::Missing;
      RefuseLibraryFor(JoinPath(m_path, name), errno, m_fileName, error);
      return Result::Refused;
    }
    if (S_ISLNK(status.st_mode)) {
      std::string target;
      if (!TrustedLink(name, error) || !ReadLink(name, &target, error))
        return Result::Refused;
      std::deque<std::string> more = Names(target);
      // The target's names go before the rest: a link b to "c/d" in a/b/e walks a, c, d, e.
      names.insert(names.begin(), more.begin(), more.end());
      if (target.starts_with('/'))
        result = Restart(error);
      continue;
    }
    if (!S_ISDIR(status.st_mode))
      return Result::Missing;
    // O_NOFOLLOW keeps the kernel from following a link put in place of the name after fstatat.
    result = Enter(openat(m_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                   JoinPath(m_path, name), true, error);
  }
  return result;
}

bool PathWalk::Final(std::string *name, struct stat *status, std::string *error) {
  for (;;) {
    if (fstatat(m_fd, name->c_str(), status, AT_SYMLINK_NOFOLLOW) != 0)
      return RefuseLibraryFor(JoinPath(m_path, *name), errno, m_fileName, error);
    if (!S_ISLNK(status->st_mode))
      return true;
    std::string target;
    if (!TrustedLink(*name, error) || !ReadLink(*name, &target, error))
      return false;
    // The target splits into a folder, walked by Follow, and a last name looked at on the next
    // turn: "../lib/x.so" gives "../lib/" and "x.so".
    const std::size_t slash = target.rfind('/');
    *name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const Result result = Follow(folder, error);
    if (result == Result::Missing)
      return RefuseLibraryFor(target, ENOENT, m_fileName, error);
    if (result == Result::Refused)
      return false;
    // A target ending in a slash, ".", or ".." leaves no file name to look at.
    if (name->empty() || *name == "." || *name == "..")
      return RefuseLibrary(target, "not a regular file", m_fileName, error);
  }
}

} // namespace platform
