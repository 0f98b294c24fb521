// What a TALV library of the project found, for whoever asked with VELMIRA_DEBUG.
#pragma once

#include <string>

namespace talv {

/// Writes "TALV.dll (<library>): debug: <text>" to standard error when VELMIRA_DEBUG holds a
/// value, as velmira's own debug lines: what the library passed over as absent, so that an
/// absence that was not meant can be told from one that was.
void DebugLine(const char *library, const std::string &text);

} // namespace talv
