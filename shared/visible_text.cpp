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

} // namespace

std::string VisibleText(std::string_view text, bool (*isLeadByte)(char)) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool pair = i + 1 < text.size();
    if (pair && isLeadByte != nullptr && isLeadByte(text[i])) {
      // The second byte of a double-byte character is never a control character of its own.
      out.append(text, i, 2);
      ++i;
    } else if (byte < 0x20 || byte == 0x7f) {
      AppendEscape(&out, byte);
    } else if (byte == 0xc2 && pair && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
               (isLeadByte == nullptr || !isLeadByte(text[i + 1]))) {
      AppendEscape(&out, byte);
      AppendEscape(&out, static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

} // namespace shared
