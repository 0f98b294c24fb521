#include "shared/visible_text.h"

namespace shared {
namespace {

void AppendEscape(std::string *out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  switch (byte) {
  case '\t':
    *out += "\\t";
    return;
  case '\n':
    *out += "\\n";
    return;
  case '\r':
    *out += "\\r";
    return;
  default:
    *out += "\\x";
    *out += kDigits[byte >> 4];
    *out += kDigits[byte & 0x0f];
  }
}

/// The length of the well-formed UTF-8 character that `text` starts with, its code point in
/// `codePoint`; 0 when it starts with none (a lone byte, an overlong form, a surrogate). With
/// `isLeadByte`, a byte that starts a double-byte character cannot continue one of UTF-8.
std::size_t Utf8Character(std::string_view text, bool (*isLeadByte)(char), char32_t *codePoint) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf; // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : low;
    high = lead == 0xed ? 0x9f : high;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : low;
    high = lead == 0xf4 ? 0x8f : high;
  }
  if (length == 0 || text.size() < length)
    return 0;
  *codePoint = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xbf) ||
        (isLeadByte != nullptr && isLeadByte(text[i])))
      return 0;
    *codePoint = (*codePoint << 6) | (byte & 0x3f);
  }
  return length;
}

/// C1 controls, and the characters that change the direction of the text around them.
bool Hidden(char32_t codePoint) {
  return (codePoint >= 0x80 && codePoint <= 0x9f) || codePoint == 0x200e || codePoint == 0x200f ||
         (codePoint >= 0x202a && codePoint <= 0x202e) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

} // namespace

std::string VisibleText(std::string_view text, bool (*isLeadByte)(char), bool utf8) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (i + 1 < text.size() && isLeadByte != nullptr && isLeadByte(text[i])) {
      // The second byte of a double-byte character is never a control character of its own.
      out.append(text, i, 2);
      ++i;
      continue;
    }
    if (byte < 0x80 || !utf8) {
      if (byte < 0x20 || byte == 0x7f)
        AppendEscape(&out, byte);
      else
        out += text[i];
      continue;
    }
    char32_t codePoint = 0;
    std::size_t length = Utf8Character(text.substr(i), isLeadByte, &codePoint);
    const bool hidden = length == 0 ? byte <= 0x9f : Hidden(codePoint);
    length = length == 0 ? 1 : length;
    for (std::size_t at = i; at < i + length; ++at) {
      if (hidden)
        AppendEscape(&out, static_cast<unsigned char>(text[at]));
      else
        out += text[at];
    }
    i += length - 1;
  }
  return out;
}

} // namespace shared
