// The help of Velmira.exe: the usage text that /? prints, as Windows users know it.
#include "engine/usage_text.h"

std::string_view HelpText() { return UsageText(); }
