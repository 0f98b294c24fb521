// Texts the program must write byte for byte, as the tests expect them.
#pragma once

/// The usage text, with the line ends of the C library's text mode on POSIX systems.
inline constexpr char kUsageText[] =
    "\nVelmira.exe\n"
    "\t/set=00\n\tDisable Wireless & Bluetooth\n"
    "\t/set=01\n\tEnable Bluetooth only\n"
    "\t/set=10\n\tEnable Wireless only\n"
    "\t/set=11\n\tEnable Wireless & Bluetooth\n"
    "\t/get\n\tQuery Wireless & Bluetooth current status\n"
    "\t/skip\n\tDon't detect Wireless & Bluetooth hardware device\n";

/// What --help and -h print: on Windows the usage text, on Linux a help that names velmira.
#ifdef _WIN32
inline constexpr const char *kHelpText = kUsageText;
#else
inline constexpr char kHelpText[] =
    "usage: velmira [/skip] /get | /set=WB | /?\n"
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
#endif
