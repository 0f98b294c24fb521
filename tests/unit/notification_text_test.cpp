// Text on its way to the notification service: valid UTF-8 whatever the bytes, and markup shown
// as the text it is.
#include "companion/linux/notification_text.h"

#include <gtest/gtest.h>

namespace {

// The UTF-8 bytes of U+FFFD, the replacement character.
constexpr char kFffd[] = "\xEF\xBF\xBD";

struct TextCase {
  const char *name;
  std::string text;
  std::string valid;
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class ValidUtf8Test : public testing::TestWithParam<TextCase> {};

// Valid sequences pass through as they are, and each byte that cannot be part of a valid sequence
// becomes one U+FFFD. So a three-byte character cut after two bytes gives two replacements, and an
// overlong form, an encoded surrogate or a code point above U+10FFFF gives one per byte. The last
// case puts the bad byte in the middle of 2001 bytes.
TEST_P(ValidUtf8Test, ReplacesEachByteOutsideAValidSequence) {
  EXPECT_EQ(companion::ValidUtf8(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ValidUtf8Test,
    testing::Values(
        TextCase{"Empty", "", ""},
        TextCase{"Ascii", "/home/ana/bin: writable by others", "/home/ana/bin: writable by others"},
        TextCase{"TwoThreeAndFourBytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB6",
                 "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB6"},
        TextCase{"Latin1Byte", "/home/jos\xE9/bin", std::string("/home/jos") + kFffd + "/bin"},
        TextCase{"StrayContinuation", "a\x80z", std::string("a") + kFffd + "z"},
        TextCase{"CutShortInside", "a\xE2\x82z", std::string("a") + kFffd + kFffd + "z"},
        TextCase{"CutShortAtTheEnd", "a\xF0\x9F\x93", std::string("a") + kFffd + kFffd + kFffd},
        TextCase{"Overlong", "\xC0\xAF", std::string(kFffd) + kFffd},
        TextCase{"Surrogate", "\xED\xA0\x80", std::string(kFffd) + kFffd + kFffd},
        TextCase{"AboveU10FFFF", "\xF4\x90\x80\x80", std::string(kFffd) + kFffd + kFffd + kFffd},
        TextCase{"LongerThanABuffer", std::string(1000, 'x') + "\xFF" + std::string(1000, 'y'),
                 std::string(1000, 'x') + kFffd + std::string(1000, 'y')}),
    [](const testing::TestParamInfo<TextCase> &info) { return info.param.name; });

// &, < and > become entities, and double quotes are left as they are.
TEST(EscapeMarkupTest, WritesMarkupCharactersAsEntities) {
  EXPECT_EQ(companion::EscapeMarkup("/srv/<b>x</b> & <a href=\"u\">y</a>"),
            "/srv/&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=\"u\"&gt;y&lt;/a&gt;");
  EXPECT_EQ(companion::EscapeMarkup("Wi-Fi turned on"), "Wi-Fi turned on");
}

} // namespace
