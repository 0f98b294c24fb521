// Text in the ANSI code page, from UTF-16, and its case rules.
#pragma once

#include <cstddef>
#include <string>
#include <windows.h>

namespace platform {

/// The code-page calls that the conversions make, passed in so that the tests can hold them to
/// what Microsoft documents (Wine accepts more).
struct CodePageFunctions {
  UINT(WINAPI *getACP)();
  BOOL(WINAPI *isDBCSLeadByte)(BYTE byte);
  int(WINAPI *multiByteToWideChar)(UINT codePage, DWORD flags, LPCCH text, int length, LPWSTR wide,
                                   int wideLength);
  int(WINAPI *wideCharToMultiByte)(UINT codePage, DWORD flags, LPCWCH wide, int wideLength,
                                   LPSTR text, int length, LPCCH defaultChar, LPBOOL usedDefault);
};

/// The system's own calls.
const CodePageFunctions &SystemCodePage();

/// What a character of the command line that the ANSI code page cannot hold becomes: SUB, the
/// character meant for that, which no option and no value holds (the code page's own default is
/// '?', and "/Ω" would ask for the usage text).
inline constexpr char kNoOptionCharacter[] = "\x1A";

/// `text` in the ANSI code page, each character that has no exact counterpart there (no
/// best-fit look-alike) replaced by `defaultChar` (one character), or by the code page's own
/// default where it is null; under UTF-8, where every character has one, an unpaired surrogate
/// becomes U+FFFD.
std::string ExactAnsiText(const wchar_t *text, const char *defaultChar = nullptr,
                          const CodePageFunctions &calls = SystemCodePage());

/// Lower-cases `text` in place, character by character in the ANSI code page: a double-byte
/// character as a unit and its trail byte never on its own. A character whose small form would
/// take another number of bytes, or has none in the code page, stays as it is.
void LowerCaseAnsi(char *text, std::size_t length,
                   const CodePageFunctions &calls = SystemCodePage());

} // namespace platform
