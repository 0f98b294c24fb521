// What the companion shows after a switch: the radios as velmira /get reports them.
#pragma once

#include <string>

namespace companion {

/// Binds TALV.dll as velmira does, reads the radio status once and releases the library.
/// Returns the lines velmira /get prints for that status. When the library cannot be bound, or
/// refuses the read, the text says so instead; a library that cannot be bound is also reported
/// on standard error, in velmira's words.
std::string ReadRadioReport();

} // namespace companion
