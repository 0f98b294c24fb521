// The event VelmiraNotifyEvent, which Velmira.exe signals after each switch, created by the
// companion so that only the companion can wait on it.
#pragma once

#include <string>
#include <windows.h>

namespace companion {

/// The security descriptor the event is created with, in SDDL: the companion's user may wait
/// on the event, signal it and read its security; everybody else, other users and the user's
/// own processes at a lower integrity level, may only signal it (EVENT_MODIFY_STATE), as
/// Velmira.exe does. Empty, with the reason in `error`, where the process's token cannot be
/// read.
std::wstring NotifyEventSecurity(std::string *error);

/// Creates the automatic-reset event `name`, not signalled, with NotifyEventSecurity. Null with
/// the reason in `error` when it exists already (another companion holds it) or cannot be
/// created.
HANDLE CreateNotifyEvent(const wchar_t *name, std::string *error);

} // namespace companion
