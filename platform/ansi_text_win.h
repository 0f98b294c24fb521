// Text in the ANSI code page, from UTF-16.
#pragma once

#include <string>

namespace platform {

/// `text` in the ANSI code page, each character that has no exact counterpart there (no
/// best-fit look-alike) replaced by the code page's default character.
std::string ExactAnsiText(const wchar_t *text);

} // namespace platform
