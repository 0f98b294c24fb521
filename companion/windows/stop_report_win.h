// Why the companion stops, told where somebody can find it.
#pragma once

#include <string>

namespace companion {

/// Says `reason` on standard error; where the companion has none (started at logon, it has no
/// console), also in the Application event log, source "Velmira", as an error, and records
/// "event log: REASON" where VELMIRA_COMPANION_LOG says once the log took it.
void ReportStop(const std::string &reason);

/// The same for a crash, whose `line` (platform::NoteCrashesWith: "VelmiraCompanion: crashed
/// ...") went to standard error already: the event log, where there is no standard error.
void ReportCrash(const char *line);

} // namespace companion
