/*
 * Converts UTF-16 text to the ANSI code page without best-fit look-alikes, and lower-cases ANSI
 * text in place. Every code-page call goes through a passed CodePageFunctions table, so tests can
 * supply their own. Both functions first check whether the code page is UTF-8, since it rejects
 * flags and arguments that other code pages take.
 */
#include "platform/ansi_text_win.h"

#include <cstring>

namespace platform {

const CodePageFunctions &SystemCodePage() {
  static const CodePageFunctions calls = {GetACP, IsDBCSLeadByte, MultiByteToWideChar,
                                          WideCharToMultiByte};
  return calls;
}

std::string ExactAnsiText(const wchar_t *text, const char *defaultChar,
                          const CodePageFunctions &calls) {
  // UTF-8 takes neither flags nor a default character: the call fails with them.
  const bool utf8 = calls.getACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  if (utf8)
    defaultChar = nullptr;
  // The first call writes nothing and returns the byte count with the terminating null, so "ab"
  // gives 3 and a failure gives 0.
  const int size =
      calls.wideCharToMultiByte(CP_ACP, flags, text, -1, nullptr, 0, defaultChar, nullptr);
  if (size <= 1)
    return std::string();
  std::string ansi(static_cast<std::size_t>(size), '\0');
  calls.wideCharToMultiByte(CP_ACP, flags, text, -1, ansi.data(), size, defaultChar, nullptr);
  // Drops the null that the conversion wrote into the last byte.
  ansi.resize(static_cast<std::size_t>(size - 1));
  return ansi;
}

void LowerCaseAnsi(char *text, std::size_t length, const CodePageFunctions &calls) {
  // Under UTF-8 every character converts back exactly, and asking whether the default character
  // was used fails the call.
  const bool utf8 = calls.getACP() == CP_UTF8;
  for (std::size_t i = 0; i < length;) {
    // A lead byte in the last position has no trail byte within `length`, so it is taken alone as
    // width 1.
    const int width = calls.isDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < length ? 2 : 1;
    wchar_t wide[2];
    // Only bytes that make exactly one UTF-16 unit are lower-cased; invalid bytes and surrogate
    // pairs stay unchanged.
    if (calls.multiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text + i, width, wide, 2) == 1) {
      CharLowerBuffW(wide, 1);
      char small[2];
      BOOL lossy = FALSE;
      // The byte count must match so the bytes after this character keep their places.
      if (calls.wideCharToMultiByte(CP_ACP, 0, wide, 1, small, sizeof small, nullptr,
                                    utf8 ? nullptr : &lossy) == width &&
          !lossy)
        std::memcpy(text + i, small, static_cast<std::size_t>(width));
    }
    i += static_cast<std::size_t>(width);
  }
}

} // namespace platform
