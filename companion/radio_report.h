// What the companion shows when the radios change: the radios as velmira /get reports them, and
// the same in a few words for the notification's title.
#pragma once

#include <string>

namespace companion {

struct RadioReport {
  std::string summary;  // the new state in a few words, e.g. "Wi-Fi on, Bluetooth off"
  std::string body;     // the lines velmira /get prints, without the last line end
  const char *icon;     // a standard freedesktop icon name, or one that common themes have
  const char *category; // the notification category: "device", or "device.error"
};

/// Binds TALV.dll as velmira does, reads the radio status once and releases the library.
/// When the library cannot be bound, or refuses the read, the body says so instead; with
/// `sayWhy`, a library that cannot be bound is also reported on standard error, in velmira's
/// words.
RadioReport ReadRadioReport(bool sayWhy);

} // namespace companion
