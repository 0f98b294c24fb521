#include "companion/windows/notify_event_win.h"
#include "platform/system_error_win.h"

#include <cstring>
#include <sddl.h>
#include <vector>

namespace companion {
namespace {

/// What the companion's own user may do with the event: wait on it, signal it, read its state
/// and its security; not change the security (no WRITE_DAC, WRITE_OWNER or DELETE), so that
/// none of the user's processes at a lower level can take the label away.
constexpr char kOwnRights[] = "0x00120003";
/// What everybody else may do: signal it, nothing more (EVENT_MODIFY_STATE).
constexpr char kOthersRights[] = "0x00000002";

/// The SID of `kind` (TokenUser or TokenIntegrityLevel) of the process's token, as text.
bool TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::wstring *sid, DWORD *cause) {
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<BYTE> buffer(size != 0 ? size : 1);
  wchar_t *text = nullptr;
  // TOKEN_USER and TOKEN_MANDATORY_LABEL both begin with a SID_AND_ATTRIBUTES.
  if (!GetTokenInformation(token, kind, buffer.data(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<SID_AND_ATTRIBUTES *>(buffer.data())->Sid, &text)) {
    *cause = GetLastError();
    return false;
  }
  *sid = text;
  LocalFree(text);
  return true;
}

std::wstring Wide(const char *text) { return std::wstring(text, text + std::strlen(text)); }

} // namespace

// A waiter of another user, or of a lower level, could take the automatic-reset event's signal
// before the companion sees it. The DACL grants others EVENT_MODIFY_STATE only. The user's own
// processes at a lower integrity level pass the DACL as the user; the mandatory label at the
// companion's own level forbids them execute-up, and SYNCHRONIZE is an event's generic execute
// right, while signalling (a write right) stays allowed, so that Velmira.exe started from any
// of them still signals. OWNER RIGHTS (S-1-3-4) take away the owner's implicit WRITE_DAC.
std::wstring NotifyEventSecurity(std::string *error) {
  HANDLE token = nullptr;
  std::wstring user, level;
  DWORD cause = ERROR_SUCCESS;
  const bool read = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                    TokenSid(token, TokenUser, &user, &cause) &&
                    TokenSid(token, TokenIntegrityLevel, &level, &cause);
  if (token == nullptr)
    cause = GetLastError();
  if (token != nullptr)
    CloseHandle(token);
  if (!read) {
    *error =
        "cannot read this process's user and integrity level: " + platform::SystemErrorText(cause);
    return std::wstring();
  }
  return L"O:" + user + L"D:(A;;" + Wide(kOwnRights) + L";;;" + user + L")(A;;" +
         Wide(kOthersRights) + L";;;WD)(A;;RC;;;S-1-3-4)S:(ML;;NX;;;" + level + L")";
}

HANDLE CreateNotifyEvent(const wchar_t *name, std::string *error) {
  const std::wstring security = NotifyEventSecurity(error);
  if (security.empty())
    return nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(security.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    *error =
        "cannot make the event's security descriptor: " + platform::SystemErrorText(GetLastError());
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  // Only the rights the companion needs, so that an event of the same user's other companion,
  // which grants no more, is found as existing rather than refused.
  HANDLE event = CreateEventExW(&attributes, name, 0, SYNCHRONIZE | EVENT_MODIFY_STATE);
  const DWORD cause = GetLastError(); // taken at once
  LocalFree(descriptor);
  if (event != nullptr && cause == ERROR_ALREADY_EXISTS)
    CloseHandle(event);
  if ((event != nullptr && cause == ERROR_ALREADY_EXISTS) || cause == ERROR_ACCESS_DENIED) {
    *error = "another companion is running: it holds the event VelmiraNotifyEvent";
    return nullptr;
  }
  if (event == nullptr)
    *error = "cannot create the event VelmiraNotifyEvent: " + platform::NamedObjectErrorText(cause);
  return event;
}

} // namespace companion
