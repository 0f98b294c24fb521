// How a TALV library of the project turns down a request.
#pragma once

namespace talv {

/// Says on standard error, as "TALV.dll (<library>): <reason>", why `library` ("simulator",
/// "rfkill") refused a request (its control characters made visible: a reason may hold a path), and
/// returns the result that tells the caller so (see TALVResultConvention).
int Refuse(const char *library, const char *reason);

} // namespace talv
