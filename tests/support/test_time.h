// The limits of the tests' waits, scaled to the machine that runs them.
#pragma once

#include <cstdlib>
#include <string>

/// How many times longer than on an idle machine of our kind things may take here: the whole
/// number in VELMIRA_TEST_TIME_FACTOR, which the test command measures (a busy machine, an
/// emulated guest), or 1 where it is unset or not a positive number.
inline int TestTimeFactor() {
  const char *text = std::getenv("VELMIRA_TEST_TIME_FACTOR");
  if (text == nullptr)
    return 1;
  char *end = nullptr;
  const long factor = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && factor >= 1 && factor <= 1000 ? static_cast<int>(factor)
                                                                      : 1;
}

/// `milliseconds` on an idle machine, as a limit or delay for this one. A wait for something
/// that must happen uses it; a check that something does not happen within a time does not.
inline int Scaled(int milliseconds) { return milliseconds * TestTimeFactor(); }

/// Scaled(milliseconds) as the text of an argument or an environment variable.
inline std::string ScaledText(int milliseconds) { return std::to_string(Scaled(milliseconds)); }

/// `seconds` scaled likewise, as the text of an argument.
inline std::string ScaledSeconds(int seconds) { return std::to_string(seconds * TestTimeFactor()); }
