// The trust rule for a library on Windows, by the owners and DACLs of the file, its folder and
// the libraries beside it (shared/file_trust_win.h). The folders above are not read: NTFS refuses
// to rename a folder while a file in it is open, and the running program's own file is.
#include "platform/library_trust_win.h"
#include "platform/ansi_text_win.h"
#include "platform/system_error_win.h"
#include "shared/file_trust_win.h"

#include <utility>
#include <vector>

namespace platform {
namespace {

/// `folder` and `name` joined, whether or not the folder ends with a backslash (a drive's root).
std::wstring Joined(const std::wstring &folder, const std::wstring &name) {
  return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

/// Why `name` must not be loaded because somebody untrusted may change `object` (with `rights`
/// on it: a folder's, or a file's), as its line with the fix for that; empty when nobody may.
std::string UntrustedObject(const std::string &name, const std::wstring &object, ACCESS_MASK rights,
                            const std::vector<std::wstring> &trusted) {
  const std::string where = ExactAnsiText(object.c_str());
  shared::Permissions permissions;
  if (const DWORD cause = shared::ReadPermissions(object, &permissions); cause != ERROR_SUCCESS)
    return name + ": cannot tell who may change " + where + ": " + SystemErrorText(cause, where);
  const std::wstring holder = shared::UntrustedHolder(permissions, rights, trusted);
  if (holder.empty())
    return std::string();
  return name + ": " + ExactAnsiText(shared::AccountName(holder).c_str()) + " may change " + where +
         (rights == shared::kFileChangeRights
              ? "; take their right to change the file away (its Properties, Security), or "
              : "; ") +
         "install into a folder only administrators can change, such as C:\\Program "
         "Files\\Velmira";
}

/// The same for every library file in `folder` (*.dll): those that a library there imports, in
/// turn, and those it loads by name at run time come from there before anywhere else.
std::string UntrustedNeighbour(const std::string &name, const std::wstring &folder,
                               const std::vector<std::wstring> &trusted) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(Joined(folder, L"*.dll").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD cause = GetLastError(); // taken at once
    if (cause == ERROR_FILE_NOT_FOUND)
      return std::string();
    const std::string where = ExactAnsiText(folder.c_str());
    return name + ": cannot tell which libraries " + where +
           " holds: " + SystemErrorText(cause, where);
  }
  std::string reason;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      reason = UntrustedObject(name, Joined(folder, found.cFileName), shared::kFileChangeRights,
                               trusted);
  } while (reason.empty() && FindNextFileW(search, &found));
  FindClose(search);
  return reason;
}

/// The folder part of `path`, a drive's root with its backslash.
std::wstring FolderOf(const std::wstring &path) {
  std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
  if (!folder.empty() && folder.back() == L':')
    folder += L'\\';
  return folder;
}

} // namespace

std::string UntrustedLibrary(const wchar_t *fileName, const std::wstring &path,
                             const std::wstring &programFolder) {
  const std::wstring folder = FolderOf(path);
  const std::vector<std::wstring> trusted = shared::TrustedPrincipals();
  const std::string name = ExactAnsiText(fileName);
  for (const auto &[object, rights] : {std::pair{folder, shared::kFolderChangeRights},
                                       std::pair{path, shared::kFileChangeRights}}) {
    if (std::string reason = UntrustedObject(name, object, rights, trusted); !reason.empty())
      return reason;
  }
  std::string reason = UntrustedNeighbour(name, folder, trusted);
  // The program's folder comes first in the library's own search, wherever the library lies.
  const std::wstring program = FolderOf(programFolder + fileName);
  if (reason.empty() && !programFolder.empty() &&
      CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, program.c_str(), -1, folder.c_str(), -1) !=
          CSTR_EQUAL)
    reason = UntrustedNeighbour(name, program, trusted);
  return reason;
}

} // namespace platform
