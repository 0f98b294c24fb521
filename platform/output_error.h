// Why a write to a standard stream failed, in the system's own words. The C library's errno
// says too little on some systems (a closed pipe is "Invalid argument" on Windows).
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Forgets the cause of any earlier failure; called before each write.
void ClearOutputError();
/// The cause of the write that just failed.
std::string OutputErrorText();

/// `line` as WriteErrorLine writes it: the application title first, a line break last.
std::string ErrorLineText(std::string_view line);

} // namespace platform
