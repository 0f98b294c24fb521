// Text from outside the program, made safe to write where a terminal may read it.
#pragma once

#include <string>
#include <string_view>

namespace shared {

/// `text` with every control character shown as an escape, so that nothing in it can move the
/// cursor, change colours, ring the bell, speak to the terminal or turn the line around: tab,
/// line feed and carriage return as \t, \n and \r, every other byte below 0x20 and DEL as \xHH.
/// The C1 controls (U+0080 to U+009F) and the bidirectional marks, embeddings, overrides and
/// isolates (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), written in UTF-8, are shown
/// as the escapes of their bytes; so is a byte from 0x80 to 0x9F that is not part of a UTF-8
/// character, which an 8-bit terminal takes for a C1 control (0x9B starts a sequence). Every
/// other byte stays as it is. Where text is in a double-byte code page, `isLeadByte` tells the
/// bytes that start a character of two, which are kept together and never taken for UTF-8.
/// Where it is in a code page and not in UTF-8 (`utf8` false), bytes from 0x80 on are the code
/// page's characters (0x80 is the euro sign in code page 1252) and stay as they are.
std::string VisibleText(std::string_view text, bool (*isLeadByte)(char) = nullptr,
                        bool utf8 = true);

} // namespace shared
