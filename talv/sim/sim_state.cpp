/*
 * Converts the state file's text to the status byte and back: blank text gives kDefaultStatus, and
 * otherwise exactly two hex digits, in either case, give the byte.
 */
#include "talv/sim/sim_state.h"

namespace sim {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

bool ParseState(const char *text, std::size_t length, std::uint8_t *status) {
  // The length is checked before trimming, so a 65-byte read of an overlong file fails even if it
  // is mostly blank.
  if (length > kMaxStateText)
    return false;
  while (length > 0 && IsBlank(text[length - 1]))
    --length;
  while (length > 0 && IsBlank(text[0])) {
    ++text;
    --length;
  }
  if (length == 0) {
    *status = kDefaultStatus;
    return true;
  }
  if (length != 2 || HexDigit(text[0]) < 0 || HexDigit(text[1]) < 0)
    return false;
  *status = static_cast<std::uint8_t>(HexDigit(text[0]) * 16 + HexDigit(text[1]));
  return true;
}

StateText FormatState(std::uint8_t status) {
  constexpr char kDigits[] = "0123456789abcdef";
  // For example, 0x1F gives '1', 'f', '\n'.
  return {{kDigits[status >> 4], kDigits[status & 0x0F], '\n'}};
}

} // namespace sim
