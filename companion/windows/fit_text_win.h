// Text for the fixed-size fields of the notification area (tooltip, balloon title and text).
#pragma once

#include <cstddef>
#include <string>
#include <windows.h>

namespace companion {

/// `text` (in `codePage`) in UTF-16, cut to fit a field of `capacity` characters with its
/// ending null: a text that is too long keeps its beginning and ends in "…", and is never cut
/// inside a surrogate pair.
std::wstring FitText(const std::string &text, UINT codePage, std::size_t capacity);

} // namespace companion
