// The help of velmira on Linux, where users type the program's name in lower case and expect
// --help to list every option.
#include "engine/usage_text.h"

std::string_view HelpText() {
  return "usage: velmira [/skip] /get | /set=WB | /?\n"
         "Reports and switches the wireless-LAN and Bluetooth radios.\n"
         "\n"
         "  /get           report both radios and the kill switch\n"
         "  /set=WB        switch wireless (W) and Bluetooth (B): 1 on, anything else off\n"
         "  /skip          treat both radios as present, whatever the hardware says\n"
         "  /?             print the short usage text\n"
         "  -h, --help     print this help and exit\n"
         "  -V, --version  print the version and exit\n"
         "\n"
         "Options count anywhere on the line and in any case; /set= wins over /get, which\n"
         "wins over /?. Exit status: 0 when the run did its work, 1 when TALV.dll cannot be\n"
         "loaded or refuses a request, 2 when the command line is over 259 characters.\n"
         "More in velmira(1).\n";
}
