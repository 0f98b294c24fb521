// What /? and --help print.
#pragma once

#include <string_view>

/// The usage text that /? prints, the same on every system.
std::string_view UsageText();

/// What --help and -h print: on Linux a usage that names the program as it is typed and lists
/// every option (help_text_posix.cpp); on Windows the usage text itself (help_text_win.cpp).
std::string_view HelpText();
