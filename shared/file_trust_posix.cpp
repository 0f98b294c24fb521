#include "shared/file_trust_posix.h"

#include <acl/libacl.h>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <unistd.h>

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

bool Writes(acl_entry_t entry) {
  acl_permset_t permissions;
  return acl_get_permset(entry, &permissions) == 0 && acl_get_perm(permissions, ACL_WRITE) == 1;
}

/// Who the ACL entry `entry` names, when it grants write to somebody other than root and the
/// user; empty otherwise. `mask` tells whether the ACL's mask lets a named entry or the owning
/// group write at all.
std::string Writer(acl_entry_t entry, bool mask, const struct stat &status) {
  acl_tag_t tag;
  if (acl_get_tag_type(entry, &tag) != 0 || !Writes(entry))
    return {};
  std::string writer;
  if (tag == ACL_OTHER) {
    writer = "others";
  } else if (tag == ACL_GROUP_OBJ && mask && status.st_gid != 0) {
    writer = "group " + GroupName(status.st_gid);
  } else if ((tag == ACL_USER || tag == ACL_GROUP) && mask) {
    void *qualifier = acl_get_qualifier(entry);
    if (qualifier == nullptr)
      return "somebody (an entry of its access ACL that cannot be read)";
    if (tag == ACL_USER) {
      const uid_t uid = *static_cast<uid_t *>(qualifier);
      if (uid != 0 && uid != geteuid())
        writer = "user " + UserName(uid);
    } else if (const gid_t gid = *static_cast<gid_t *>(qualifier); gid != 0) {
      writer = "group " + GroupName(gid);
    }
    acl_free(qualifier);
  }
  return writer;
}

/// OtherWriters, or with `namedOnly` NamedWriters.
std::string Writers(const std::string &path, const struct stat &status, bool namedOnly) {
  // libacl gives the ACL that the mode makes where the file has none of its own, or where the
  // file system keeps none.
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) {
    if (errno != ENOTSUP)
      return std::string("its access ACL cannot be read: ") + std::strerror(errno);
    acl = acl_from_mode(status.st_mode);
    if (acl == nullptr)
      return std::string("its access ACL cannot be made: ") + std::strerror(errno);
  }
  bool mask = true;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK)
      mask = Writes(entry);
  }
  // Everybody before any one group or user, as the mode's own order goes.
  std::string others, named;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (namedOnly && (acl_get_tag_type(entry, &tag) != 0 || (tag != ACL_USER && tag != ACL_GROUP)))
      continue;
    std::string writer = Writer(entry, mask, status);
    if (writer == "others")
      others = writer;
    else if (named.empty())
      named = writer;
  }
  acl_free(acl);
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
