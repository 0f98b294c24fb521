/*
 * Converts text to UTF-16 and shortens it to fit a fixed-size field, ending a cut text in an
 * ellipsis.
 */
#include "companion/windows/fit_text_win.h"

namespace companion {

std::wstring FitText(const std::string &text, UINT codePage, std::size_t capacity) {
  if (capacity == 0 || text.empty())
    return std::wstring();
  const int size = static_cast<int>(text.size());
  std::wstring wide(
      static_cast<std::size_t>(MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0)),
      L'\0');
  if (!wide.empty())
    MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
  const std::size_t room = capacity - 1; // the ending null
  if (wide.size() <= room)
    return wide;
  if (room == 0)
    return std::wstring();
  // For example, with capacity 5 and the text "abcdef", room is 4 and kept is 3. The result is
  // "abc…", four characters plus the null.
  std::size_t kept = room - 1; // and the ellipsis
  if (kept > 0 && IS_HIGH_SURROGATE(wide[kept - 1]))
    --kept; // the pair goes whole
  wide.resize(kept);
  wide += L'\u2026';
  return wide;
}

} // namespace companion
