// VelmiraCompanion.exe's work: it holds the window class VelmiraClass and the event
// VelmiraNotifyEvent that Velmira.exe looks for and signals, watches the radios, and shows the
// radios' state in the notification area after each change, until the session ends.
#pragma once

namespace companion {

/// Runs until the window is closed or the session ends, and returns the exit status: 0 then,
/// 2 when another companion holds the class or the event (said once on standard error) or the
/// window cannot be made.
int NotifyUntilSessionEnds();

} // namespace companion
