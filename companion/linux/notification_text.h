// Text made fit for the notification service: D-Bus takes only valid UTF-8, and a service that
// announces "body-markup" reads the body as markup.
#pragma once

#include <string>
#include <string_view>

namespace companion {

/// `text` with each byte that does not belong to a valid UTF-8 sequence (a stray continuation
/// byte, a sequence cut short, an overlong form, a surrogate, a code point above U+10FFFF)
/// replaced by U+FFFD, the replacement character; valid text comes back as it is.
std::string ValidUtf8(std::string_view text);

/// `text` with '&', '<' and '>' written as entities, so that markup shows as the text it is.
std::string EscapeMarkup(std::string_view text);

} // namespace companion
