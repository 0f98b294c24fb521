// Who besides root and the user can change a file or a folder, by its mode, its access ACL and
// the members of its group, and the folders of the user's own that the companion and the simulator
// keep their files in.
#pragma once

#include <string>
#include <sys/stat.h>

namespace shared {

/// Who other than root and the user can write to the file or folder that `fd` holds (opened
/// with O_PATH or not) and `status` describes, as a reason ("others can write to it", "group
/// staff can write to it", "user alice can write to it"), or empty when nobody can. Its access
/// ACL is read from the descriptor; a file system without ACLs has the mode alone. An ACL that
/// cannot be read gives the reason why. The owner, a user that is root or the user, and a group
/// whose only members are root and the user (GroupOfRootAndUser) do not count.
std::string OtherWriters(int fd, const struct stat &status);

/// OtherWriters, of the users and groups that the access ACL names alone (none without one).
std::string NamedWriters(int fd, const struct stat &status);

/// Why the user cannot rely on the file or folder that `fd` holds, or empty when it can: it
/// belongs to somebody other than root and the user, or somebody else can write to it. A folder
/// that others may write to passes when it is sticky, as /tmp is, and `openToEntries` is
/// then set: nobody can rename or remove another's entries in it, but anybody can create or
/// rename new ones into it, so what is in it tells nothing of who put it there.
std::string Untrustworthy(int fd, const struct stat &status, bool *openToEntries = nullptr);

/// Whether nobody but root and the user is in group `gid`: neither a member that the group
/// database lists nor a user whose primary group it is. A group that the database does not know
/// may have anybody in it, and so may the overflow group id, which stands for every group that
/// the user namespace does not map. Reads the whole user database: called only for a group that can
/// write somewhere.
bool GroupOfRootAndUser(gid_t gid);

/// Whether files of owner `uid` are the user's own: `uid` is the effective user id, and not the
/// overflow id (/proc/sys/kernel/overflowuid, 65534 as a rule), which stands for every user
/// that the process's user namespace does not map, so that their files cannot be told apart;
/// in a namespace that maps the user itself to it, nothing owned by it is the user's.
bool IsUsersOwn(uid_t uid);

/// IsUsersOwn, or root (when root is mapped, it is not the overflow id).
bool IsRootOrUser(uid_t uid);

/// The name of user `uid`, or the number where it has none.
std::string UserName(uid_t uid);

/// "Too many open files" and "Too many open files in system" are not about the file that could
/// not be opened: the reason that names the limit. Empty for any other cause.
std::string DescriptorLimit(int cause);

/// The system's text for `cause`; a descriptor limit named as such (DescriptorLimit).
std::string SystemReason(int cause);

enum class FolderUse {
  Find,  // a missing folder is no error: nobody has made it yet
  Create // the folder is made, for the user alone, when missing
};

enum class FolderPrivacy {
  NoWriters, // nobody else may write to it
  Closed     // nobody else may even enter or read it
};

/// Checks that `folder` is a real folder (not a symbolic link), the user's own, and closed to
/// others as `privacy` says, by its mode and its access ACL; with FolderUse::Create it is made
/// first when missing. Returns false with the reason in `error`; with FolderUse::Find, a folder
/// that does not exist gives false and an empty `error`.
bool PrivateFolder(const std::string &folder, FolderUse use, FolderPrivacy privacy,
                   std::string *error);

} // namespace shared
