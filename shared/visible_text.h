// Text from outside the program, made safe to write where a terminal may read it.
#pragma once

#include <string>
#include <string_view>

namespace shared {

/// `text` with every control character shown as an escape, so that nothing in it can move the
/// cursor, change colours, ring the bell or speak to the terminal: tab, line feed and carriage
/// return as \t, \n and \r, every other byte below 0x20 and DEL as \xHH, and the C1 controls
/// (U+0080 to U+009F) written in UTF-8 as the escapes of their two bytes. Every other byte stays
/// as it is. Where text is in a double-byte code page, `isLeadByte` tells the bytes that start
/// a character of two, which are kept together and never taken for UTF-8.
std::string VisibleText(std::string_view text, bool (*isLeadByte)(char) = nullptr);

} // namespace shared
