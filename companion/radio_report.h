// What the companion shows when the radios change: the radios as velmira /get reports them, and
// the notification that tells of a change, in the words desktops use.
#pragma once

#include <string>

namespace companion {

enum class Radio { Missing, Off, On };

/// The radios as velmira /get reads them.
struct RadioState {
  enum class Kind {
    Radios,       // at least one radio, and the hardware switch lets them run
    NoRadios,     // neither radio present
    SwitchBlocks, // the hardware switch blocks the radios
    Unreadable,   // the library cannot be bound, or refuses the read
  };
  Kind kind = Kind::Unreadable;
  Radio wifi = Radio::Missing;
  Radio bluetooth = Radio::Missing;
  std::string reason; // Unreadable: why, in velmira's words

  bool operator==(const RadioState &) const = default;
};

/// Binds TALV.dll as velmira does, reads the radio status once and releases the library.
/// With `sayWhy`, a library that cannot be bound is also reported on standard error, in
/// velmira's words.
RadioState ReadRadios(bool sayWhy);

struct RadioNotification {
  std::string summary;  // the state in a few words, e.g. "Wi-Fi on, Bluetooth off"
  std::string body;     // what changed, what to do, or why not readable; often empty
  const char *icon;     // an icon name of the freedesktop theme, in its -symbolic form
  const char *category; // the notification category: "device", or "device.error"
};

/// The notification for the radios `now`, whose body says which radios changed since `before`
/// (null: nothing known before) and whose icon shows the radio that changed.
RadioNotification DescribeRadios(const RadioState &now, const RadioState *before);

} // namespace companion
