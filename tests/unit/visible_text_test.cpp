// Text from outside the program on its way to a terminal: every control character shown as an
// escape, every other character as it is.
#include "shared/visible_text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace {

struct TextCase {
  const char *name;
  std::string text;
  std::string shown;
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

/// The UTF-8 form of `codePoints`, each from U+0800 to U+FFFF, made at run time: a literal that
/// holds the controls of direction is misleading to read itself.
std::string Utf8(std::initializer_list<char32_t> codePoints) {
  std::string text;
  for (const char32_t codePoint : codePoints) {
    text += static_cast<char>(0xe0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (codePoint & 0x3f));
  }
  return text;
}

/// `parts` one after the other.
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts)
    text.append(part);
  return text;
}

class VisibleTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(VisibleTextTest, ShowsControlCharactersAsEscapes) {
  EXPECT_EQ(shared::VisibleText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleTextTest,
    testing::Values(
        TextCase{"Plain", "/usr/lib/velmira: belongs to another user",
                 "/usr/lib/velmira: belongs to another user"},
        TextCase{"Empty", "", ""},
        TextCase{"EscapeSequence", "/tmp/\x1b]0;owned\x07\x1b[2J",
                 "/tmp/\\x1b]0;owned\\x07\\x1b[2J"},
        TextCase{"LineBreaksAndTab", "a\r\nb\tc", "a\\r\\nb\\tc"},
        TextCase{"NulAndDelete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        // U+009B, the one-character CSI, in UTF-8; U+00A0 and U+00E9 are characters like any.
        TextCase{"C1ControlsInUtf8",
                 "a\xc2\x9b"
                 "2Jb\xc2\x85",
                 "a\\xc2\\x9b2Jb\\xc2\\x85"},
        TextCase{"OtherUtf8", "caf\xc3\xa9\xc2\xa0\xe2\x82\xac", "caf\xc3\xa9\xc2\xa0\xe2\x82\xac"},
        TextCase{"BackslashStays", "C:\\Windows\\x", "C:\\Windows\\x"},
        TextCase{"LastByteAlone", "a\xc2", "a\xc2"},
        // Bytes that are no UTF-8: those an 8-bit terminal takes for C1 controls are escaped,
        // 0x9B (CSI) first among them; the others, Latin-1 letters say, stay.
        TextCase{"C1Bytes",
                 "a\x9b"
                 "2J\x85\x80\x9f",
                 "a\\x9b2J\\x85\\x80\\x9f"},
        TextCase{"OtherBytes", "caf\xe9 \xa0\xff", "caf\xe9 \xa0\xff"},
        TextCase{"ContinuationAlone", "a\xbf\x80", "a\xbf\\x80"},
        // A C1 byte in a broken UTF-8 sequence is no continuation byte of anything.
        TextCase{"TruncatedSequence", "\xe2\x80", "\xe2\\x80"},
        TextCase{"OverlongForm", "\xc1\x9b", "\xc1\\x9b"},
        TextCase{"EncodedSurrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
        // The marks and controls of direction, in UTF-8: U+202E would show "exe.txt" for
        // "txt.exe".
        TextCase{"RightToLeftOverride", Joined({"a", Utf8({0x202e}), "txt.exe"}),
                 "a\\xe2\\x80\\xaetxt.exe"},
        TextCase{"EmbeddingsAndOverrides", Utf8({0x202a, 0x202b, 0x202c, 0x202d}),
                 "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
        TextCase{"Isolates", Utf8({0x2066, 0x2067, 0x2068, 0x2069}),
                 "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
        TextCase{"Marks", "\xe2\x80\x8e\xe2\x80\x8f", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f"},
        // Their neighbours are characters like any: zero-width joiner, left single quotation
        // mark, word joiner, a four-byte character.
        TextCase{"NeighboursStay", "\xe2\x80\x8d\xe2\x80\x98\xe2\x81\xa0\xf0\x9f\x93\xa1",
                 "\xe2\x80\x8d\xe2\x80\x98\xe2\x81\xa0\xf0\x9f\x93\xa1"}),
    [](const auto &info) { return std::string(info.param.name); });

// In a double-byte code page, a lead byte and the byte after it are one character: 0xC2 is a
// character of its own (half-width katakana in code page 932) and 0x83 starts the next one.
bool IsLeadByte932(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return (value >= 0x81 && value <= 0x9f) || (value >= 0xe0 && value <= 0xfc);
}

TEST(VisibleTextTest, KeepsDoubleByteCharactersWhole) {
  EXPECT_EQ(shared::VisibleText("\xc2\x83\x41\x1b", IsLeadByte932), "\xc2\x83\x41\\x1b");
  EXPECT_EQ(shared::VisibleText("\x81\x5c\r", IsLeadByte932), "\x81\x5c\\r");
  EXPECT_EQ(shared::VisibleText("a\xc2\x80", IsLeadByte932), "a\\xc2\\x80");
  // 0xE2 starts a character of two there: what would be U+202E in UTF-8 is two characters.
  EXPECT_EQ(shared::VisibleText(Utf8({0x202e}), IsLeadByte932), Utf8({0x202e}));
  // 0x80 is no lead byte: alone, it is shown as an escape.
  EXPECT_EQ(shared::VisibleText("\x80\xa0", IsLeadByte932), "\\x80\xa0");
}

// In a code page other than UTF-8, bytes from 0x80 on are its characters: code page 1252's
// euro sign (0x80) and closing angle quote (0x9B) stay, its controls below 0x20 do not.
TEST(VisibleTextTest, KeepsACodePagesOwnCharacters) {
  EXPECT_EQ(shared::VisibleText("\x80 5 \x9b\x1b[2J", nullptr, false), "\x80 5 \x9b\\x1b[2J");
  EXPECT_EQ(shared::VisibleText("\x80\xa0\x81\x5c\x7f", IsLeadByte932, false),
            "\x80\xa0\x81\x5c\\x7f");
}

} // namespace
