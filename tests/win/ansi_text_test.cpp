// The ANSI text conversions over code-page calls held to what Microsoft documents: under UTF-8
// (code page 65001) WideCharToMultiByte fails with ERROR_INVALID_PARAMETER when it is given a
// default character or asked whether it used one, and with ERROR_INVALID_FLAGS for any flag but
// WC_ERR_INVALID_CHARS. Wine accepts both, so the program's own runs cannot show either.
#include "platform/ansi_text_win.h"

#include <gtest/gtest.h>

namespace {

UINT g_codePage = 1252;

UINT WINAPI TestCodePage() { return g_codePage; }

UINT Resolved(UINT codePage) { return codePage == CP_ACP ? g_codePage : codePage; }

BOOL WINAPI TestLeadByte(BYTE byte) {
  return g_codePage != CP_UTF8 && IsDBCSLeadByteEx(g_codePage, byte);
}

int WINAPI StrictMultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int length,
                                     LPWSTR wide, int wideLength) {
  codePage = Resolved(codePage);
  if (codePage == CP_UTF8 && (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  return MultiByteToWideChar(codePage, flags, text, length, wide, wideLength);
}

int WINAPI StrictWideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideLength,
                                     LPSTR text, int length, LPCCH defaultChar,
                                     LPBOOL usedDefault) {
  codePage = Resolved(codePage);
  if (codePage == CP_UTF8) {
    if (defaultChar != nullptr || usedDefault != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
  }
  return WideCharToMultiByte(codePage, flags, wide, wideLength, text, length, defaultChar,
                             usedDefault);
}

const platform::CodePageFunctions kStrict = {TestCodePage, TestLeadByte, StrictMultiByteToWideChar,
                                             StrictWideCharToMultiByte};

std::string Lowered(UINT codePage, std::string text) {
  g_codePage = codePage;
  platform::LowerCaseAnsi(text.data(), text.size(), kStrict);
  return text;
}

std::string Exact(UINT codePage, const wchar_t *text) {
  g_codePage = codePage;
  return platform::ExactAnsiText(text, platform::kNoOptionCharacter, kStrict);
}

TEST(AnsiTextTest, LowerCasesUnderUtf8) {
  EXPECT_EQ(Lowered(CP_UTF8, "/GET /SET=11 /SKIP "), "/get /set=11 /skip ");
  // A character of several bytes stays whole: "Ä" and "Я".
  EXPECT_EQ(Lowered(CP_UTF8, "/Get \xC3\x84 \xD0\xAF"), "/get \xC3\x84 \xD0\xAF");
}

TEST(AnsiTextTest, LowerCasesByTheCodePage) {
  EXPECT_EQ(Lowered(1252, "/GET \xC0X"), "/get \xE0x");
  // Under code page 932 the trail byte of "ア" (83 41) is an "A" that must stay as it is.
  EXPECT_EQ(Lowered(932, "/SET=11 \x83\x41"), "/set=11 \x83\x41");
}

TEST(AnsiTextTest, ConvertsEveryCharacterUnderUtf8) {
  EXPECT_EQ(Exact(CP_UTF8, L"/set=11 \u03A9\u20AC"), "/set=11 \xCE\xA9\xE2\x82\xAC");
  EXPECT_EQ(Exact(CP_UTF8, L"/get \xD800"), "/get \xEF\xBF\xBD"); // an unpaired surrogate
}

// A character that the code page cannot hold becomes one that no option holds: never '?', which
// would make "/Ω" the usage option, and never a best-fit look-alike.
TEST(AnsiTextTest, ACharacterOutsideTheCodePageBecomesNoOptionCharacter) {
  struct Case {
    UINT codePage;
    const wchar_t *text;
    std::string expected;
  };
  for (const Case &c : {Case{1252, L"/\u03A9", "/\x1A"}, Case{1252, L"/\uFF1F", "/\x1A"},
                        Case{1252, L"\uFF0Fget",
                             "\x1A"
                             "get"},
                        Case{1252, L"\u2215set=11",
                             "\x1A"
                             "set=11"},
                        Case{932, L"/\u20AC", "/\x1A"}, Case{1252, L"/caf\u00E9", "/caf\xE9"}}) {
    const std::string text = Exact(c.codePage, c.text);
    EXPECT_EQ(text, c.expected) << "code page " << c.codePage;
    EXPECT_EQ(text.find('?'), std::string::npos);
  }
}

} // namespace
