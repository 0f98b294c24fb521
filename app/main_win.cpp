// The Windows entry point. The arguments are taken as Windows keeps them, in UTF-16, and turned
// into the ANSI code page without best-fit mapping: a character with no exact counterpart
// becomes SUB, which no option holds, so a look-alike ("／ｓｅｔ＝００", "∕set=11") never turns
// into an option, as it would through the system's own conversion of the ANSI command line, and
// "/Ω" never into "/?", as it would through the code page's default character.
#include "app/command_line.h"
#include "platform/ansi_text_win.h"

#include <string>
#include <vector>

int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i)
    arguments.push_back(platform::ExactAnsiText(argv[i], platform::kNoOptionCharacter));
  std::vector<const char *> pointers;
  for (const std::string &argument : arguments)
    pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  return RunProgram(argc, pointers.data());
}
