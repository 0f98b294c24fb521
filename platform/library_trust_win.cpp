// The trust rule for a library on Windows, by the owners and DACLs of the file and its folder
// (shared/file_trust_win.h). The folders above are not read: NTFS refuses to rename a folder
// while a file in it is open, and the running program's own file is.
#include "platform/library_trust_win.h"
#include "platform/ansi_text_win.h"
#include "platform/system_error_win.h"
#include "shared/file_trust_win.h"

#include <utility>
#include <vector>

namespace platform {

std::string UntrustedLibrary(const wchar_t *fileName, const std::wstring &path) {
  std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
  if (!folder.empty() && folder.back() == L':')
    folder += L'\\'; // a drive's root
  const std::vector<std::wstring> trusted = shared::TrustedPrincipals();
  const std::string name = ExactAnsiText(fileName);
  for (const auto &[object, rights] : {std::pair{folder, shared::kFolderChangeRights},
                                       std::pair{path, shared::kFileChangeRights}}) {
    const std::string where = ExactAnsiText(object.c_str());
    shared::Permissions permissions;
    if (const DWORD cause = shared::ReadPermissions(object, &permissions); cause != ERROR_SUCCESS)
      return name + ": cannot tell who may change " + where + ": " + SystemErrorText(cause, where);
    if (const std::wstring holder = shared::UntrustedHolder(permissions, rights, trusted);
        !holder.empty())
      return name + ": " + ExactAnsiText(shared::AccountName(holder).c_str()) + " may change " +
             where +
             "; install into a folder only administrators can change, such as C:\\Program "
             "Files\\Velmira";
  }
  return std::string();
}

} // namespace platform
