#include "shared/file_trust_posix.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace shared {
namespace {

/// The id that the kernel shows for a user or group that the user namespace does not map, from
/// `file` (/proc/sys/kernel/overflowuid or overflowgid); 65534, its default, without /proc.
unsigned OverflowId(const char *file) {
  char text[16] = {};
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 65534;
  const ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  char *end = nullptr;
  const unsigned long id = length > 0 ? std::strtoul(text, &end, 10) : 0;
  return length > 0 && end != text && (*end == '\n' || *end == '\0') && id <= 0xFFFFFFFFul
             ? static_cast<unsigned>(id)
             : 65534;
}

uid_t OverflowUid() {
  static const uid_t id = OverflowId("/proc/sys/kernel/overflowuid");
  return id;
}

gid_t OverflowGid() {
  static const gid_t id = OverflowId("/proc/sys/kernel/overflowgid");
  return id;
}

} // namespace

bool IsUsersOwn(uid_t uid) { return uid == geteuid() && uid != OverflowUid(); }

// The overflow id is read only for a file that is the user's by its id: root's (0) never is it.
bool IsRootOrUser(uid_t uid) { return uid == 0 || (uid == geteuid() && uid != OverflowUid()); }

std::string UserName(uid_t uid) {
  const struct passwd *user = getpwuid(uid);
  return user != nullptr ? std::string(user->pw_name) : std::to_string(uid);
}

namespace {

std::string GroupName(gid_t gid) {
  const struct group *group = getgrgid(gid);
  return group != nullptr ? std::string(group->gr_name) : std::to_string(gid);
}

/// One entry of an access ACL, in host byte order.
struct AclEntry {
  unsigned tag;
  unsigned permissions;
  std::uint32_t id;
};

/// The entries that the mode alone grants: the ACL of a file that has none of its own.
std::vector<AclEntry> EntriesOfMode(mode_t mode) {
  return {{ACL_USER_OBJ, (mode >> 6) & 7u, 0},
          {ACL_GROUP_OBJ, (mode >> 3) & 7u, 0},
          {ACL_OTHER, mode & 7u, 0}};
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

/// fgetxattr of the access ACL, also for a descriptor opened with O_PATH, which fgetxattr does
/// not take: through the descriptor's /proc/self/fd name then, or without /proc, from the
/// folder opened again through the descriptor itself (which needs the right to read it). Never
/// by a path, which somebody may have pointed elsewhere since.
ssize_t ReadAclAttribute(int fd, void *value, std::size_t size) {
  ssize_t got = fgetxattr(fd, kAccessAcl, value, size);
  if (got >= 0 || errno != EBADF)
    return got;
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
  got = getxattr(byDescriptor.c_str(), kAccessAcl, value, size);
  if (got >= 0 || errno != ENOENT || access("/proc/self/fd", F_OK) == 0)
    return got;
  const int folder = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    return -1;
  got = fgetxattr(folder, kAccessAcl, value, size);
  const int cause = errno;
  close(folder);
  errno = cause;
  return got;
}

/// Reads the access ACL that the kernel keeps as the attribute system.posix_acl_access (a
/// little-endian header and entries, as <linux/posix_acl_xattr.h> lays them out) of the file
/// that `fd` holds. A file without one, or on a file system without ACLs, has the entries of
/// its mode. Returns false, with the reason in `error`, when the attribute cannot be read or
/// makes no sense.
bool ReadAccessAcl(int fd, mode_t mode, std::vector<AclEntry> *entries, std::string *error) {
  ssize_t size = ReadAclAttribute(fd, nullptr, 0);
  std::vector<unsigned char> bytes;
  // The attribute may grow between the two calls: asked again until it fits.
  while (size > 0) {
    bytes.resize(static_cast<std::size_t>(size));
    size = ReadAclAttribute(fd, bytes.data(), bytes.size());
    if (size >= 0 || errno != ERANGE)
      break;
    size = ReadAclAttribute(fd, nullptr, 0);
  }
  if (size < 0) {
    if (errno != ENODATA && errno != ENOTSUP) {
      *error = std::string("its access ACL cannot be read: ") + SystemReason(errno);
      return false;
    }
    *entries = EntriesOfMode(mode);
    return true;
  }
  const auto length = static_cast<std::size_t>(size);
  posix_acl_xattr_header header;
  if (length < sizeof header || (length - sizeof header) % sizeof(posix_acl_xattr_entry) != 0) {
    *error = "its access ACL cannot be read: it has an unknown layout";
    return false;
  }
  std::memcpy(&header, bytes.data(), sizeof header);
  if (le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION) {
    *error = "its access ACL cannot be read: it has an unknown version";
    return false;
  }
  entries->clear();
  for (std::size_t at = sizeof header; at < length; at += sizeof(posix_acl_xattr_entry)) {
    posix_acl_xattr_entry entry;
    std::memcpy(&entry, bytes.data() + at, sizeof entry);
    entries->push_back({le16toh(entry.e_tag), le16toh(entry.e_perm), le32toh(entry.e_id)});
  }
  return true;
}

/// Who the ACL entry `entry` names, when it grants write to somebody other than root and the
/// user; empty otherwise. `mask` tells whether the ACL's mask lets a named entry or the owning
/// group write at all.
std::string Writer(const AclEntry &entry, bool mask, const struct stat &status) {
  if ((entry.permissions & ACL_WRITE) == 0)
    return {};
  if (entry.tag == ACL_OTHER)
    return "others";
  if (!mask)
    return {};
  if (entry.tag == ACL_USER && !IsRootOrUser(entry.id))
    return "user " + UserName(entry.id);
  const bool group = entry.tag == ACL_GROUP_OBJ || entry.tag == ACL_GROUP;
  const gid_t gid = entry.tag == ACL_GROUP_OBJ ? status.st_gid : entry.id;
  if (group && !GroupOfRootAndUser(gid))
    return "group " + GroupName(gid);
  return {};
}

/// OtherWriters, or with `namedOnly` NamedWriters. `unreadable`, when given, tells whether the
/// reason is an ACL that cannot be read.
std::string Writers(int fd, const struct stat &status, bool namedOnly, bool *unreadable = nullptr) {
  std::vector<AclEntry> entries;
  std::string error;
  const bool read = ReadAccessAcl(fd, status.st_mode, &entries, &error);
  if (unreadable != nullptr)
    *unreadable = !read;
  if (!read)
    return error;
  bool mask = true;
  for (const AclEntry &entry : entries) {
    if (entry.tag == ACL_MASK)
      mask = (entry.permissions & ACL_WRITE) != 0;
  }
  // Everybody before any one group or user, as the mode's own order goes. Where everybody may
  // write (/tmp), no group is looked up: its members take a walk through the user database.
  if (!namedOnly) {
    for (const AclEntry &entry : entries) {
      if (entry.tag == ACL_OTHER && Writer(entry, mask, status) == "others")
        return "others can write to it";
    }
  }
  for (const AclEntry &entry : entries) {
    if (entry.tag == ACL_OTHER || (namedOnly && entry.tag != ACL_USER && entry.tag != ACL_GROUP))
      continue;
    if (std::string writer = Writer(entry, mask, status); !writer.empty())
      return writer + " can write to it";
  }
  return {};
}

} // namespace

bool GroupOfRootAndUser(gid_t gid) {
  if (gid == OverflowGid())
    return false;
  const struct group *group = getgrgid(gid);
  if (group == nullptr)
    return false;
  // Copied: the look-ups below may reuse the group database's storage.
  std::vector<std::string> members;
  for (char **member = group->gr_mem; *member != nullptr; ++member)
    members.emplace_back(*member);
  for (const std::string &member : members) {
    const struct passwd *account = getpwnam(member.c_str());
    if (account == nullptr || !IsRootOrUser(account->pw_uid))
      return false;
  }
  bool alone = true;
  setpwent();
  while (const struct passwd *account = getpwent()) {
    if (account->pw_gid == gid && !IsRootOrUser(account->pw_uid)) {
      alone = false;
      break;
    }
  }
  endpwent();
  return alone;
}

std::string OtherWriters(int fd, const struct stat &status) { return Writers(fd, status, false); }

std::string NamedWriters(int fd, const struct stat &status) { return Writers(fd, status, true); }

std::string Untrustworthy(int fd, const struct stat &status, bool *openToEntries) {
  if (openToEntries != nullptr)
    *openToEntries = false;
  if (!IsRootOrUser(status.st_uid))
    return "belongs to another user";
  bool unreadable = false;
  std::string writers = Writers(fd, status, false, &unreadable);
  if (!writers.empty() && !unreadable && S_ISDIR(status.st_mode) &&
      (status.st_mode & S_ISVTX) != 0) {
    if (openToEntries != nullptr)
      *openToEntries = true;
    return {};
  }
  return writers;
}

std::string DescriptorLimit(int cause) {
  if (cause == EMFILE)
    return "this process has reached its limit of open files";
  if (cause == ENFILE)
    return "the system has reached its limit of open files";
  return {};
}

std::string SystemReason(int cause) {
  std::string limit = DescriptorLimit(cause);
  return limit.empty() ? std::strerror(cause) : limit;
}

bool PrivateFolder(const std::string &folder, FolderUse use, FolderPrivacy privacy,
                   std::string *error) {
  const auto refuse = [&](const std::string &reason) {
    *error = folder + ": " + reason;
    return false;
  };
  if (use == FolderUse::Create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return refuse(std::string("cannot create the folder: ") + std::strerror(errno));
  // Held open, without following a link, so that the checks below are all of one folder.
  const int fd = open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    const int cause = errno;
    if (fd >= 0)
      close(fd);
    if (cause == ENOENT && use == FolderUse::Find) {
      error->clear();
      return false;
    }
    return refuse(std::string("cannot examine the folder: ") + SystemReason(cause));
  }
  const std::string writers = S_ISDIR(status.st_mode) ? NamedWriters(fd, status) : "";
  close(fd);
  if (S_ISLNK(status.st_mode))
    return refuse("is a symbolic link, not a folder of the user's own");
  if (!S_ISDIR(status.st_mode))
    return refuse("is not a folder");
  if (!IsUsersOwn(status.st_uid))
    return refuse("belongs to another user");
  if (!writers.empty())
    return refuse(writers);
  // With an ACL, the group bits are its mask: a grant to anybody shows in them.
  if (privacy == FolderPrivacy::NoWriters && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return refuse("others can write to it");
  if (privacy == FolderPrivacy::Closed && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return refuse("is open to other users");
  return true;
}

} // namespace shared
