// The way to a library on POSIX systems, walked from "/" one name at a time, for velmira to load
// TALV.dll only from a place that nobody but root and the user could have changed. Each folder is
// checked (shared/file_trust_posix.h) while it is held open, and symbolic links are read and
// followed here, each checked too. Refusals name the library that is then not loaded.
#pragma once

#include <string>
#include <sys/stat.h>

namespace platform {

/// "<what>: <reason>; <fileName> there is not loaded", in `error`. Returns false.
bool RefuseLibrary(const std::string &what, const std::string &reason, const char *fileName,
                   std::string *error);

/// RefuseLibrary for the system's reason `cause`; a descriptor limit is named as such, since it
/// says nothing about `what`. Returns false.
bool RefuseLibraryFor(const std::string &what, int cause, const char *fileName, std::string *error);

/// `name` in `folder`.
std::string JoinPath(const std::string &folder, const std::string &name);

/// Why an entry of a sticky folder that others can write to is not used.
inline constexpr char kInOpenFolder[] = "in a folder where others can create entries";

/// A walk down the folders from "/", one at a time, each checked while it is held open, so
/// that none can be swapped between its check and the next step. Symbolic links are read and
/// followed here, not by the kernel, so that each is checked too.
class PathWalk {
public:
  /// `fileName` is the library's, which each refusal names.
  explicit PathWalk(const char *fileName) : m_fileName(fileName) {}
  ~PathWalk() { Close(); }
  PathWalk(const PathWalk &) = delete;
  PathWalk &operator=(const PathWalk &) = delete;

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
  void Close();

  const char *m_fileName;
  int m_fd = -1;
  std::string m_path;
  struct stat m_status = {};
  bool m_openToEntries = false;
  int m_links = 0;
};

} // namespace platform
