// The simulator's status byte, kept in a state file so that it lasts between runs.
//
// The file holds the byte as two hex digits and a line break (white space around them is
// accepted); a missing or empty file stands for
// kDefaultStatus. Every access holds a lock on the file for its whole length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

/// Both radios present and on, kill switch letting them run.
inline constexpr std::uint8_t kDefaultStatus = 0x1F;

/// The longest text a state file may hold; read one byte more to find a longer one.
inline constexpr std::size_t kMaxStateText = 64;

/// Parses the file's text: two hex digits, with white space (spaces, tabs, line breaks, CRLF as
/// editors on Windows write it) around them if any; empty or blank text is kDefaultStatus.
/// Returns false for anything else.
bool ParseState(const char *text, std::size_t length, std::uint8_t *status);

/// The file's text for `status`: two lower-case hex digits and a line break.
struct StateText {
  char text[3];
};
StateText FormatState(std::uint8_t status);

// Platform-specific: each returns false with the reason, for one line on standard error, in
// `error`.

/// The state file's path: TALV_SIM_STATE, else a file of the user's own (see the platform).
bool StatePath(std::string *path, std::string *error);

/// Reads the status.
bool ReadState(const std::string &path, std::uint8_t *status, std::string *error);

/// Replaces the bits in `mask` with those of `bits` and keeps the others, in one locked step.
bool UpdateState(const std::string &path, std::uint8_t bits, std::uint8_t mask, std::string *error);

} // namespace sim
