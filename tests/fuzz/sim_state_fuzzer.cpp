// libFuzzer target: the simulator's state file, read and switched through the library's own
// file functions.
//
// Input: the file's whole content. It is parsed as text, read from a real file (which must give
// the same answer), and switched: a file that cannot be read must come out of a switch as it
// went in, and one that can must hold the new status, written as the simulator writes it.
#include "talv/sim/sim_state.h"

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr std::uint8_t kEnableBits = 0x03;

void Require(bool condition) {
  if (!condition)
    std::abort();
}

/// A state file in a folder of the run's own in TMPDIR, removed when the run ends. On a disk each
/// input's file operations cost milliseconds: scripts/fuzz gives a TMPDIR in memory.
class StateFile {
public:
  StateFile() {
    const char *temporary = std::getenv("TMPDIR");
    std::string folder = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    folder += "/sim-fuzz-XXXXXX";
    Require(mkdtemp(folder.data()) != nullptr);
    m_folder = folder;
    m_path = folder + "/state";
  }
  ~StateFile() {
    unlink(m_path.c_str());
    rmdir(m_folder.c_str());
  }
  const std::string &path() const { return m_path; }
  void Fill(const std::string &text) const {
    const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0);
    Require(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    close(fd);
  }
  std::string Content() const {
    std::string text(1 << 16, '\0');
    const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    Require(fd >= 0);
    const ssize_t length = read(fd, text.data(), text.size());
    close(fd);
    Require(length >= 0);
    text.resize(static_cast<std::size_t>(length));
    return text;
  }

private:
  std::string m_folder;
  std::string m_path;
};

/// A text the parser took holds exactly two hex digits besides white space, and they are the
/// status.
void RequireDigitsOf(const std::string &text, std::uint8_t status) {
  std::string digits;
  for (const char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)))
      digits += c;
  if (digits.empty()) {
    Require(status == sim::kDefaultStatus);
    return;
  }
  Require(digits.size() == 2 && std::isxdigit(static_cast<unsigned char>(digits[0])) &&
          std::isxdigit(static_cast<unsigned char>(digits[1])));
  Require(std::strtoul(digits.c_str(), nullptr, 16) == status);
}

std::string Text(std::uint8_t status) {
  const sim::StateText state = sim::FormatState(status);
  return std::string(state.text, sizeof state.text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const StateFile file;
  const std::string text(reinterpret_cast<const char *>(data), size);

  std::uint8_t parsed = 0;
  const bool parses = sim::ParseState(text.data(), text.size(), &parsed);
  if (parses) {
    RequireDigitsOf(text, parsed);
    std::uint8_t again = 0;
    Require(sim::ParseState(Text(parsed).data(), sizeof(sim::StateText), &again) &&
            again == parsed);
  }

  file.Fill(text);
  std::uint8_t read = 0;
  std::string error;
  Require(sim::ReadState(file.path(), &read, &error) == parses);
  Require(parses ? error.empty() && read == parsed : error.rfind(file.path() + ": ", 0) == 0);

  // Flip both radios.
  const std::uint8_t bits = static_cast<std::uint8_t>(~parsed);
  error.clear();
  Require(sim::UpdateState(file.path(), bits, kEnableBits, &error) == parses);
  if (parses)
    Require(file.Content() ==
            Text(static_cast<std::uint8_t>((parsed & ~kEnableBits) | (bits & kEnableBits))));
  else
    Require(!error.empty() && file.Content() == text);
  return 0;
}
