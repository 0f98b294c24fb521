// Who may change a file or a folder on Windows, by its owner and its ACEs as data: the rule
// that decides whether a TALV.dll is loaded.
#include "shared/file_trust_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Principals are given as SID strings, and UntrustedHolder returns the one it names in the same
// form, so the expected holders compare as plain strings.
constexpr wchar_t kSystem[] = L"S-1-5-18";
constexpr wchar_t kAdministrators[] = L"S-1-5-32-544";
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// kUser and kOther are made up; kUser stands for the running user only because the test puts it in
// the trusted list.
constexpr wchar_t kUser[] = L"S-1-5-21-1-2-3-1001";  // the user running the program
constexpr wchar_t kOther[] = L"S-1-5-21-1-2-3-1002"; // another user
constexpr wchar_t kUsers[] = L"S-1-5-32-545";
constexpr wchar_t kAuthenticatedUsers[] = L"S-1-5-11";
constexpr wchar_t kEveryone[] = L"S-1-1-0";
// CREATOR OWNER and OWNER RIGHTS are placeholders in Windows ACLs. The first is replaced by the
// creator in ACEs that a child inherits. The second, when it applies to the object, limits what
// the object's owner may do.
constexpr wchar_t kCreatorOwner[] = L"S-1-3-0";
constexpr wchar_t kOwnerRights[] = L"S-1-3-4";
constexpr wchar_t kAllApplicationPackages[] = L"S-1-15-2-1";

constexpr ACCESS_MASK kModify = 0x1301BF; // what Explorer calls Modify
constexpr ACCESS_MASK kReadExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// An inherit-only ACE applies only to what the folder will hold, while an inherited one came from
// the parent and applies to the object itself.
constexpr BYTE kInheritOnly = INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr BYTE kInherited = INHERITED_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// The fields go type, flags, mask, SID; the callback cases below build entries directly in this
// same order.
shared::AccessEntry Allow(const wchar_t *sid, ACCESS_MASK mask, BYTE flags = 0) {
  return {ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid};
}

shared::AccessEntry Deny(const wchar_t *sid, ACCESS_MASK mask, BYTE flags = 0) {
  return {ACCESS_DENIED_ACE_TYPE, flags, mask, sid};
}

// Chooses which set of change rights a case is judged against.
enum class Object { File, Folder };

struct TrustCase {
  const char *name;
  Object object;
  shared::Permissions permissions;
  std::wstring holder; // who may change it; empty: nobody but the trusted
};

void PrintTo(const TrustCase &c, std::ostream *os) { *os << c.name; }

// The first field says whether the DACL is enforced. The case that sets it false stands for a NULL
// DACL or a volume without ACLs, and it names Everyone as a holder.
shared::Permissions Owned(const wchar_t *owner, std::vector<shared::AccessEntry> dacl) {
  return {true, owner, std::move(dacl)};
}

class FileTrustTest : public testing::TestWithParam<TrustCase> {};

// UntrustedHolder looks at the owner and then the ACEs in order, and returns the first principal
// outside the trusted list that holds any of the given rights, or an empty string when none does.
// When two untrusted writers are listed, as in TheFirstUntrustedWriterIsNamed, the earlier one is
// returned.
TEST_P(FileTrustTest, NamesWhoElseMayChangeIt) {
  const TrustCase &c = GetParam();
  // The trusted list is the system, the administrators, TrustedInstaller and the running user.
  const std::vector<std::wstring> trusted = {kSystem, kAdministrators, kTrustedInstaller, kUser};
  // For a file, writing data, appending, deleting, WRITE_DAC and WRITE_OWNER each count, but
  // writing attributes or extended attributes does not. For a folder, adding a file, deleting a
  // child and WRITE_DAC count, but adding a subfolder alone does not. FILE_DELETE_CHILD counts
  // only on a folder.
  const ACCESS_MASK rights =
      c.object == Object::File ? shared::kFileChangeRights : shared::kFolderChangeRights;
  EXPECT_EQ(shared::UntrustedHolder(c.permissions, rights, trusted), c.holder);
}

// ACEs are read in order, and a right is settled by the first ACE that names it. A deny holds back
// a later allow only when it names the same SID or Everyone and is not conditional, since a member
// of one group need not belong to another; a conditional allow still counts. Inherit-only ACEs are
// skipped, inherited ones apply, generic rights map to file rights, and CREATOR OWNER on the
// object names nobody. An untrusted owner is named, since it may rewrite the DACL, unless an OWNER
// RIGHTS ACE on the object leaves it no change right.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileTrustTest,
    testing::Values(
        // What Windows gives C:\Program Files\Velmira.
        TrustCase{
            "ProgramFiles", Object::Folder,
            Owned(kTrustedInstaller,
                  {Allow(kTrustedInstaller, FILE_ALL_ACCESS, kInherited),
                   Allow(kSystem, kModify, kInherited), Allow(kSystem, GENERIC_ALL, kInheritOnly),
                   Allow(kAdministrators, kModify, kInherited),
                   Allow(kUsers, kReadExecute, kInherited),
                   Allow(kCreatorOwner, GENERIC_ALL, kInheritOnly),
                   Allow(kAllApplicationPackages, kReadExecute, kInherited)}),
            L""},
        TrustCase{
            "TheUsersOwnFolder", Object::Folder,
            Owned(kUser, {Allow(kSystem, FILE_ALL_ACCESS), Allow(kAdministrators, FILE_ALL_ACCESS),
                          Allow(kUser, FILE_ALL_ACCESS)}),
            L""},
        // A folder made directly under C:\ inherits Modify for Authenticated Users.
        TrustCase{"AFolderUnderTheDriveRoot", Object::Folder,
                  Owned(kUser, {Allow(kAdministrators, FILE_ALL_ACCESS, kInherited),
                                Allow(kSystem, FILE_ALL_ACCESS, kInherited),
                                Allow(kUsers, kReadExecute, kInherited),
                                Allow(kAuthenticatedUsers, kModify, kInherited),
                                Allow(kUser, FILE_ALL_ACCESS, INHERITED_ACE)}),
                  kAuthenticatedUsers},
        TrustCase{"TheFirstUntrustedWriterIsNamed", Object::File,
                  Owned(kUser, {Allow(kUsers, kReadExecute), Allow(kOther, FILE_GENERIC_WRITE),
                                Allow(kEveryone, FILE_ALL_ACCESS)}),
                  kOther},
        // Nothing holds anybody back: a NULL DACL, or a volume without ACLs (FAT).
        TrustCase{"NotEnforced", Object::File, {false, kUser, {}}, kEveryone},
        TrustCase{"AnEmptyDaclLeavesTheOwnerAlone", Object::File, Owned(kUser, {}), L""},
        // The owner may change the permissions of what it owns.
        TrustCase{"AnotherOwner", Object::File, Owned(kOther, {Allow(kUser, FILE_ALL_ACCESS)}),
                  kOther},
        TrustCase{"AnotherOwnerOfTheFolder", Object::Folder, Owned(kOther, {}), kOther},
        TrustCase{"OwnerRightsLimitTheOwner", Object::Folder,
                  Owned(kOther, {Allow(kOwnerRights, kReadExecute)}), L""},
        TrustCase{"OwnerRightsGrantTheOwner", Object::Folder,
                  Owned(kOther, {Allow(kOwnerRights, FILE_ADD_FILE | kReadExecute)}), kOther},
        TrustCase{"InheritOnlyOwnerRightsDoNotLimitTheOwner", Object::File,
                  Owned(kOther, {Allow(kOwnerRights, kReadExecute, kInheritOnly)}), kOther},
        // Deny and allow: the first ACE that names a right decides it.
        TrustCase{"ADenyBeforeTheAllowWithholds", Object::Folder,
                  Owned(kUser, {Deny(kEveryone, shared::kFolderChangeRights),
                                Allow(kEveryone, GENERIC_ALL)}),
                  L""},
        TrustCase{"ADenyAfterTheAllowComesTooLate", Object::Folder,
                  Owned(kUser, {Allow(kUsers, kModify), Deny(kUsers, shared::kFolderChangeRights)}),
                  kUsers},
        TrustCase{"ADenyForTheSameSid", Object::File,
                  Owned(kUser, {Deny(kUsers, shared::kFileChangeRights), Allow(kUsers, kModify)}),
                  L""},
        TrustCase{"ADenyForEveryoneWithholdsFromAGroup", Object::File,
                  Owned(kUser, {Deny(kEveryone, shared::kFileChangeRights),
                                Allow(kAuthenticatedUsers, kModify)}),
                  L""},
        TrustCase{"ADenyForAnotherGroupIsNotReliedOn", Object::File,
                  Owned(kUser, {Deny(kUsers, shared::kFileChangeRights),
                                Allow(kAuthenticatedUsers, kModify)}),
                  kAuthenticatedUsers},
        TrustCase{
            "ADenyOfSomeRightsLeavesTheOthers", Object::File,
            Owned(kUser, {Deny(kEveryone, FILE_WRITE_DATA), Allow(kEveryone, FILE_GENERIC_WRITE)}),
            kEveryone},
        TrustCase{"AConditionalDenyIsNotReliedOn", Object::File,
                  Owned(kUser, {{ACCESS_DENIED_CALLBACK_ACE_TYPE, 0, FILE_ALL_ACCESS, kEveryone},
                                Allow(kEveryone, kModify)}),
                  kEveryone},
        TrustCase{"AConditionalAllowCounts", Object::File,
                  Owned(kUser, {{ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, kModify, kUsers}}), kUsers},
        // Inheritance: an inherited ACE applies as an explicit one; an inherit-only one is for
        // what the folder will hold, not for the folder.
        TrustCase{"AnInheritedAllowApplies", Object::Folder,
                  Owned(kUser, {Allow(kUsers, kModify, kInherited)}), kUsers},
        TrustCase{"AnInheritOnlyAllowDoesNotApply", Object::Folder,
                  Owned(kUser, {Allow(kUsers, GENERIC_ALL, kInheritOnly)}), L""},
        TrustCase{"AnInheritOnlyDenyDoesNotApply", Object::File,
                  Owned(kUser, {Deny(kEveryone, FILE_ALL_ACCESS, kInheritOnly),
                                Allow(kEveryone, FILE_WRITE_DATA)}),
                  kEveryone},
        TrustCase{"CreatorOwnerForWhatComesLater", Object::Folder,
                  Owned(kUser, {Allow(kCreatorOwner, GENERIC_ALL, kInheritOnly)}), L""},
        TrustCase{"CreatorOwnerOnTheObjectNamesNobody", Object::Folder,
                  Owned(kUser, {Allow(kCreatorOwner, FILE_ALL_ACCESS)}), L""},
        // Generic rights stand for the file rights they map to.
        TrustCase{"GenericWrite", Object::File, Owned(kUser, {Allow(kUsers, GENERIC_WRITE)}),
                  kUsers},
        TrustCase{"GenericAll", Object::Folder, Owned(kUser, {Allow(kEveryone, GENERIC_ALL)}),
                  kEveryone},
        TrustCase{"GenericReadAndExecute", Object::Folder,
                  Owned(kUser, {Allow(kEveryone, GENERIC_READ | GENERIC_EXECUTE)}), L""},
        // Each right that changes a file, alone.
        TrustCase{"FileWriteData", Object::File, Owned(kUser, {Allow(kUsers, FILE_WRITE_DATA)}),
                  kUsers},
        TrustCase{"FileAppendData", Object::File, Owned(kUser, {Allow(kUsers, FILE_APPEND_DATA)}),
                  kUsers},
        TrustCase{"FileDelete", Object::File, Owned(kUser, {Allow(kUsers, DELETE)}), kUsers},
        TrustCase{"FileWriteDac", Object::File, Owned(kUser, {Allow(kUsers, WRITE_DAC)}), kUsers},
        TrustCase{"FileWriteOwner", Object::File, Owned(kUser, {Allow(kUsers, WRITE_OWNER)}),
                  kUsers},
        TrustCase{
            "FileAttributesAndExtendedAttributes", Object::File,
            Owned(kUser, {Allow(kUsers, FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | kReadExecute)}),
            L""},
        // And each that changes what a folder holds.
        TrustCase{"FolderAddFile", Object::Folder, Owned(kUser, {Allow(kUsers, FILE_ADD_FILE)}),
                  kUsers},
        TrustCase{"FolderDeleteChild", Object::Folder,
                  Owned(kUser, {Allow(kUsers, FILE_DELETE_CHILD)}), kUsers},
        TrustCase{"FolderWriteDac", Object::Folder, Owned(kUser, {Allow(kUsers, WRITE_DAC)}),
                  kUsers},
        TrustCase{"FolderAddSubfolderOnly", Object::Folder,
                  Owned(kUser, {Allow(kUsers, FILE_ADD_SUBDIRECTORY | kReadExecute)}), L""},
        TrustCase{"DeleteChildMeansNothingOnAFile", Object::File,
                  Owned(kUser, {Allow(kUsers, FILE_DELETE_CHILD)}), L""}),
    [](const auto &info) { return std::string(info.param.name); });

// TrustedPrincipals reads the running system and process, so this test checks order and shape
// rather than fixed data. The three system principals come first, Power Users next on systems
// before Vista, and the process's user last.
TEST(TrustedPrincipalsTest, AreTheSystemsAndTheUsersOwn) {
  const std::vector<std::wstring> trusted = shared::TrustedPrincipals();
  // Power Users, who could make themselves administrators, count before Vista.
  const bool beforeVista = LOBYTE(LOWORD(GetVersion())) < 6;
  ASSERT_EQ(trusted.size(), beforeVista ? 5u : 4u) << "the process's user was not found";
  EXPECT_EQ(trusted[0], kSystem);
  EXPECT_EQ(trusted[1], kAdministrators);
  EXPECT_EQ(trusted[2], kTrustedInstaller);
  if (beforeVista) {
    EXPECT_EQ(trusted[3], L"S-1-5-32-547");
  }
  // rfind from position 0 only tests for a prefix; the user's SID starts with S-1-5-.
  EXPECT_EQ(trusted.back().rfind(L"S-1-5-", 0), 0u);
}

// AccountName looks up a SID and gives DOMAIN\name, or just the name when the account has no
// domain, as with Everyone. When the SID is unknown, or the text is not a SID at all, it returns
// the input unchanged.
TEST(AccountNameTest, IsTheDomainAndTheNameOrTheSid) {
  EXPECT_EQ(shared::AccountName(kUsers), L"BUILTIN\\Users");
  EXPECT_EQ(shared::AccountName(kEveryone), L"Everyone");
  EXPECT_EQ(shared::AccountName(kOther), kOther); // nobody the system knows
  EXPECT_EQ(shared::AccountName(L"not a SID"), L"not a SID");
}

} // namespace
