// Who besides SYSTEM, the Administrators, TrustedInstaller and the user can change a file or a
// folder on Windows, by its owner and its DACL. The rule works on the ACEs as data
// (UntrustedHolder); ReadPermissions reads them from the file system. Only calls that Windows XP
// has.
#pragma once

#include <string>
#include <vector>
#include <windows.h>

namespace shared {

/// One ACE of a DACL: its type (ACCESS_ALLOWED_ACE_TYPE, ...), its flags (INHERIT_ONLY_ACE,
/// INHERITED_ACE, ...), its access mask and the SID it names, as a string ("S-1-5-32-545").
struct AccessEntry {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::wstring sid;
};

/// What decides who may change a file or a folder.
struct Permissions {
  /// False where nothing holds anybody back: a NULL DACL, or a volume that keeps no ACLs (FAT).
  bool enforced = true;
  std::wstring owner; // its SID; empty where it has none
  std::vector<AccessEntry> dacl;
};

/// The rights that change a file: write or append to it, delete it (and so put another in its
/// place), change its permissions or take it over.
inline constexpr ACCESS_MASK kFileChangeRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER;
/// The rights that change what a folder holds: add a file, delete any file in it, delete or
/// rename the folder itself, change its permissions or take it over.
inline constexpr ACCESS_MASK kFolderChangeRights =
    FILE_ADD_FILE | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

/// The SIDs that may change what a program loads: SYSTEM, BUILTIN\Administrators,
/// NT SERVICE\TrustedInstaller, before Vista BUILTIN\Power Users, and the user the process runs
/// as, in that order.
std::vector<std::wstring> TrustedPrincipals();

/// The SID of somebody whom `trusted` does not hold and who has one of `rights` (file rights,
/// generic ones mapped) on the object that `permissions` describe; "S-1-1-0" (Everyone) where
/// they are not enforced; empty when nobody has. ACEs count in order, the first to name a right
/// for a SID deciding it: an allowing ACE for the SID grants it, a denying one for the SID or
/// for Everyone withholds it (a deny for a group the SID may belong to is not relied on), an
/// inherit-only ACE does not apply, and one for CREATOR OWNER or CREATOR GROUP names nobody.
/// The owner may always change the permissions, unless an ACE for OWNER RIGHTS says what it
/// may do instead (Vista and later).
std::wstring UntrustedHolder(const Permissions &permissions, ACCESS_MASK rights,
                             const std::vector<std::wstring> &trusted);

/// Reads the owner and the DACL of the file or folder at `path`, and whether its volume keeps
/// ACLs at all. Returns ERROR_SUCCESS, or the system's code for why it cannot.
DWORD ReadPermissions(const std::wstring &path, Permissions *permissions);

/// "DOMAIN\name" (or the name alone, as Everyone has) of the account or group `sid`; the SID
/// itself where the system has no name for it.
std::wstring AccountName(const std::wstring &sid);

} // namespace shared
