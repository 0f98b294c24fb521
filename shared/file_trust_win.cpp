#include "shared/file_trust_win.h"

#include <accctrl.h>
#include <aclapi.h>
#include <algorithm>
#include <cstddef>
#include <sddl.h>

namespace shared {
namespace {

constexpr wchar_t kEveryone[] = L"S-1-1-0";
constexpr wchar_t kCreatorOwner[] = L"S-1-3-0";
constexpr wchar_t kCreatorGroup[] = L"S-1-3-1";
constexpr wchar_t kOwnerRights[] = L"S-1-3-4";

bool Allows(BYTE type) {
  // A conditional (callback) ACE may grant: it counts as if its condition held.
  return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

/// Only a plain deny is relied on: a conditional one or an object one may not apply.
bool Denies(BYTE type) { return type == ACCESS_DENIED_ACE_TYPE; }

bool Applies(const AccessEntry &entry) { return (entry.flags & INHERIT_ONLY_ACE) == 0; }

/// `mask` with its generic rights mapped to the file rights they stand for.
ACCESS_MASK FileRights(ACCESS_MASK mask) {
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  MapGenericMask(&mask, &mapping);
  return mask;
}

/// Whom the ACE names: an ACE for OWNER RIGHTS names the owner.
const std::wstring &Named(const Permissions &permissions, const AccessEntry &entry) {
  return entry.sid == kOwnerRights ? permissions.owner : entry.sid;
}

/// Which of `rights` the ACEs give `sid`.
ACCESS_MASK Granted(const Permissions &permissions, const std::wstring &sid, ACCESS_MASK rights) {
  ACCESS_MASK granted = 0, denied = 0;
  for (const AccessEntry &entry : permissions.dacl) {
    if (!Applies(entry))
      continue;
    const std::wstring &named = Named(permissions, entry);
    const ACCESS_MASK undecided = FileRights(entry.mask) & rights & ~(granted | denied);
    if (Allows(entry.type) && named == sid)
      granted |= undecided;
    else if (Denies(entry.type) && (named == sid || named == kEveryone))
      denied |= undecided;
  }
  return granted;
}

std::wstring SidText(PSID sid) {
  wchar_t *text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text))
    return std::wstring();
  std::wstring result = text;
  LocalFree(text);
  return result;
}

/// Whether the volume that holds `path` keeps ACLs. Where that cannot be told, the DACL
/// decides.
bool VolumeKeepsAcls(const std::wstring &path) {
  wchar_t root[MAX_PATH + 1] = {};
  DWORD flags = 0;
  if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH) ||
      !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
    return true;
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

/// The ACE at `ace` as data. A plain ACE has its SID right after the mask, an object ACE after
/// its flags and the GUIDs they say it holds; any other kind (none that a DACL of a file holds)
/// is kept without its SID.
AccessEntry EntryOf(const void *ace) {
  const auto *header = static_cast<const ACE_HEADER *>(ace);
  const auto *bytes = static_cast<const BYTE *>(ace);
  AccessEntry entry{header->AceType, header->AceFlags, 0, std::wstring()};
  std::size_t sidAt = 0;
  switch (header->AceType) {
  case ACCESS_ALLOWED_ACE_TYPE:
  case ACCESS_DENIED_ACE_TYPE:
  case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
  case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    entry.mask = static_cast<const ACCESS_ALLOWED_ACE *>(ace)->Mask;
    sidAt = offsetof(ACCESS_ALLOWED_ACE, SidStart);
    break;
  case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
  case ACCESS_DENIED_OBJECT_ACE_TYPE:
  case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
  case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE: {
    const auto *object = static_cast<const ACCESS_ALLOWED_OBJECT_ACE *>(ace);
    entry.mask = object->Mask;
    sidAt = offsetof(ACCESS_ALLOWED_OBJECT_ACE, ObjectType);
    if ((object->Flags & ACE_OBJECT_TYPE_PRESENT) != 0)
      sidAt += sizeof(GUID);
    if ((object->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0)
      sidAt += sizeof(GUID);
    break;
  }
  default:
    return entry;
  }
  // The SID lies inside the ACE, whose size the header gives.
  if (sidAt < header->AceSize)
    entry.sid = SidText(const_cast<BYTE *>(bytes + sidAt));
  return entry;
}

} // namespace

std::vector<std::wstring> TrustedPrincipals() {
  std::vector<std::wstring> trusted = {
      L"S-1-5-18",     // SYSTEM
      L"S-1-5-32-544", // BUILTIN\Administrators
      // NT SERVICE\TrustedInstaller
      L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"};
  // Before Vista a Power User may make itself an administrator, and Windows lets Power Users
  // change Program Files and the system folder, where the maker's libraries lie.
  if (LOBYTE(LOWORD(GetVersion())) < 6)
    trusted.push_back(L"S-1-5-32-547"); // BUILTIN\Power Users
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    // TOKEN_USER and the SID it points to, in one buffer aligned for it.
    union {
      TOKEN_USER user;
      BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } buffer;
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, &buffer, sizeof buffer, &size))
      trusted.push_back(SidText(buffer.user.User.Sid));
    CloseHandle(token);
  }
  return trusted;
}

std::wstring UntrustedHolder(const Permissions &permissions, ACCESS_MASK rights,
                             const std::vector<std::wstring> &trusted) {
  if (!permissions.enforced)
    return kEveryone;
  const auto isTrusted = [&](const std::wstring &sid) {
    return std::find(trusted.begin(), trusted.end(), sid) != trusted.end();
  };
  const bool ownerRightsSaid =
      std::any_of(permissions.dacl.begin(), permissions.dacl.end(), [](const AccessEntry &entry) {
        return Applies(entry) && entry.sid == kOwnerRights;
      });
  if (!ownerRightsSaid && (rights & WRITE_DAC) != 0 && !permissions.owner.empty() &&
      !isTrusted(permissions.owner))
    return permissions.owner;
  for (const AccessEntry &entry : permissions.dacl) {
    if (!Allows(entry.type) || !Applies(entry))
      continue;
    const std::wstring &sid = Named(permissions, entry);
    if (sid.empty() || sid == kCreatorOwner || sid == kCreatorGroup || isTrusted(sid))
      continue;
    if (Granted(permissions, sid, rights) != 0)
      return sid;
  }
  return std::wstring();
}

DWORD ReadPermissions(const std::wstring &path, Permissions *permissions) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &descriptor);
  if (read != ERROR_SUCCESS)
    return read;
  *permissions = Permissions();
  permissions->owner = SidText(owner);
  permissions->enforced = dacl != nullptr && VolumeKeepsAcls(path);
  DWORD result = ERROR_SUCCESS;
  ACL_SIZE_INFORMATION size = {};
  if (dacl != nullptr && !GetAclInformation(dacl, &size, sizeof size, AclSizeInformation))
    result = GetLastError();
  // Every ACE or none: one left out could have been the one that lets somebody in.
  for (DWORD i = 0; result == ERROR_SUCCESS && dacl != nullptr && i < size.AceCount; ++i) {
    void *ace = nullptr;
    if (GetAce(dacl, i, &ace))
      permissions->dacl.push_back(EntryOf(ace));
    else
      result = GetLastError();
  }
  LocalFree(descriptor);
  return result;
}

std::wstring AccountName(const std::wstring &sid) {
  PSID binary = nullptr;
  if (!ConvertStringSidToSidW(sid.c_str(), &binary))
    return sid;
  wchar_t name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  const bool found =
      LookupAccountSidW(nullptr, binary, name, &nameSize, domain, &domainSize, &use) != 0;
  LocalFree(binary);
  if (!found || name[0] == L'\0')
    return sid;
  return domain[0] == L'\0' ? std::wstring(name) : std::wstring(domain) + L"\\" + name;
}

} // namespace shared
