// The companion's texts for Windows' fixed-size fields, and the plain form of a final path that
// --autostart on records.
#include "companion/windows/autostart_win.h"
#include "companion/windows/fit_text_win.h"

#include <gtest/gtest.h>

namespace {

// FitText converts text from the given code page to fit a field of capacity wide characters that
// must also hold the terminating null, so at most capacity minus one characters come back. A
// longer text gives its last place to an ellipsis: "abcde" with capacity 5 leaves four places,
// which hold three letters and the ellipsis. A character that needs a surrogate pair is kept or
// dropped whole: "ab" plus a pair would take all four places before the ellipsis, so the pair
// goes.
TEST(FitTextTest, ATextTooLongIsCutToFitNeverDroppedNorCutInsideACharacter) {
  const struct {
    const char *name;
    std::string text; // UTF-8
    std::size_t capacity;
    std::wstring fitted;
  } cases[] = {
      {"it fits", "Wi-Fi on", 64, L"Wi-Fi on"},
      {"it fits exactly, with the null", "abcd", 5, L"abcd"},
      {"one too many: cut, with an ellipsis", "abcde", 5, L"abc\u2026"},
      {"a long reason keeps its beginning", std::string(300, 'x'), 256,
       std::wstring(254, L'x') + L"\u2026"},
      {"a surrogate pair at the cut goes whole", "ab\xF0\x9F\x93\xB6zz", 5, L"ab\u2026"},
      {"a surrogate pair before the cut stays", "a\xF0\x9F\x93\xB6zzz", 5, L"a\xD83D\xDCF6\u2026"},
      {"no room but the null", "abc", 1, L""},
      {"empty", "", 16, L""},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.name);
    const std::wstring fitted = companion::FitText(test.text, CP_UTF8, test.capacity);
    EXPECT_EQ(fitted, test.fitted);
    // With a capacity of zero the bound becomes one, so the result must then be empty.
    EXPECT_LT(fitted.size(), test.capacity == 0 ? 1 : test.capacity);
  }
}

TEST(PlainPathTest, AFinalPathBecomesTheDriveOrShareItLiesOn) {
  const struct {
    std::wstring final, plain;
  } cases[] = {
      {L"\\\\?\\C:\\Program Files\\Velmira\\VelmiraCompanion.exe",
       L"C:\\Program Files\\Velmira\\VelmiraCompanion.exe"},
      {L"\\\\?\\UNC\\server\\share\\tools\\VelmiraCompanion.exe",
       L"\\\\server\\share\\tools\\VelmiraCompanion.exe"},
      // A volume without a drive letter, and what no final path looks like: nothing.
      {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\x.exe", L""},
      {L"C:\\x.exe", L""},
      {L"\\\\?\\C:", L""},
  };
  for (const auto &test : cases)
    EXPECT_EQ(companion::PlainPath(test.final), test.plain);
}

} // namespace
