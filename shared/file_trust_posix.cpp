#include "shared/file_trust_posix.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <endian.h>
#include <grp.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace shared {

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

/// Reads the access ACL that the kernel keeps as the attribute system.posix_acl_access (a
/// little-endian header and entries, as <linux/posix_acl_xattr.h> lays them out). A file
/// without one, or on a file system without ACLs, has the entries of its mode. Returns false,
/// with the reason in `error`, when the attribute cannot be read or makes no sense.
bool ReadAccessAcl(const std::string &path, mode_t mode, std::vector<AclEntry> *entries,
                   std::string *error) {
  constexpr char kName[] = "system.posix_acl_access";
  ssize_t size = getxattr(path.c_str(), kName, nullptr, 0);
  std::vector<unsigned char> bytes;
  // The attribute may grow between the two calls: asked again until it fits.
  while (size > 0) {
    bytes.resize(static_cast<std::size_t>(size));
    size = getxattr(path.c_str(), kName, bytes.data(), bytes.size());
    if (size >= 0 || errno != ERANGE)
      break;
    size = getxattr(path.c_str(), kName, nullptr, 0);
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
  if (entry.tag == ACL_GROUP_OBJ && status.st_gid != 0)
    return "group " + GroupName(status.st_gid);
  if (entry.tag == ACL_USER && entry.id != 0 && entry.id != geteuid())
    return "user " + UserName(entry.id);
  if (entry.tag == ACL_GROUP && entry.id != 0)
    return "group " + GroupName(entry.id);
  return {};
}

/// OtherWriters, or with `namedOnly` NamedWriters.
std::string Writers(const std::string &path, const struct stat &status, bool namedOnly) {
  std::vector<AclEntry> entries;
  std::string error;
  if (!ReadAccessAcl(path, status.st_mode, &entries, &error))
    return error;
  bool mask = true;
  for (const AclEntry &entry : entries) {
    if (entry.tag == ACL_MASK)
      mask = (entry.permissions & ACL_WRITE) != 0;
  }
  // Everybody before any one group or user, as the mode's own order goes.
  std::string others, named;
  for (const AclEntry &entry : entries) {
    if (namedOnly && entry.tag != ACL_USER && entry.tag != ACL_GROUP)
      continue;
    std::string writer = Writer(entry, mask, status);
    if (writer == "others")
      others = writer;
    else if (named.empty())
      named = writer;
  }
  const std::string &writer = others.empty() ? named : others;
  return writer.empty() ? writer : writer + " can write to it";
}

} // namespace

std::string OtherWriters(const std::string &path, const struct stat &status) {
  return Writers(path, status, false);
}

std::string NamedWriters(const std::string &path, const struct stat &status) {
  return Writers(path, status, true);
}

std::string Untrustworthy(const std::string &path, const struct stat &status) {
  if (status.st_uid != 0 && status.st_uid != geteuid())
    return "belongs to another user";
  if (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0)
    return {};
  return OtherWriters(path, status);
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
  struct stat status;
  if (lstat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT && use == FolderUse::Find) {
      error->clear();
      return false;
    }
    return refuse(std::string("cannot examine the folder: ") + std::strerror(errno));
  }
  if (S_ISLNK(status.st_mode))
    return refuse("is a symbolic link, not a folder of the user's own");
  if (!S_ISDIR(status.st_mode))
    return refuse("is not a folder");
  if (status.st_uid != geteuid())
    return refuse("belongs to another user");
  if (const std::string writers = NamedWriters(folder, status); !writers.empty())
    return refuse(writers);
  // With an ACL, the group bits are its mask: a grant to anybody shows in them.
  if (privacy == FolderPrivacy::NoWriters && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return refuse("others can write to it");
  if (privacy == FolderPrivacy::Closed && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return refuse("is open to other users");
  return true;
}

} // namespace shared
