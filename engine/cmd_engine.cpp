#include "engine/cmd_engine.h"

#include "engine/usage_text.h"
#include "hardware/hardware_library.h"

namespace {

constexpr std::string_view kSetOption = "/set=";
constexpr std::string_view kGetOption = "/get";
constexpr std::string_view kUsageOption = "/?";
constexpr std::string_view kSkipOption = "/skip";

// The options every command-line user tries first. The line is lower-cased, so "-V" is "-v".
constexpr std::string_view kHelpWords[] = {"--help", "-h"};
constexpr std::string_view kVersionWords[] = {"--version", "-v"};
constexpr std::string_view kVersionLine = VELMIRA_VERSION_LINE "\n";

constexpr std::string_view kUsageText = "\n"
                                        "Velmira.exe\n"
                                        "\t/set=00\n"
                                        "\tDisable Wireless & Bluetooth\n"
                                        "\t/set=01\n"
                                        "\tEnable Bluetooth only\n"
                                        "\t/set=10\n"
                                        "\tEnable Wireless only\n"
                                        "\t/set=11\n"
                                        "\tEnable Wireless & Bluetooth\n"
                                        "\t/get\n"
                                        "\tQuery Wireless & Bluetooth current status\n"
                                        "\t/skip\n"
                                        "\tDon't detect Wireless & Bluetooth hardware device\n";

} // namespace

std::string_view UsageText() { return kUsageText; }

std::size_t FindOption(std::string_view line, std::string_view option) {
  for (std::size_t i = 0; i < line.size();) {
    if (line.substr(i, option.size()) == option)
      return i;
    i += platform::IsLeadByte(line[i]) && i + 1 < line.size() ? 2 : 1;
  }
  return std::string_view::npos;
}

namespace {

/// True when one of the space-separated words of `line` is one of `words`.
template <std::size_t N> bool HoldsWord(std::string_view line, const std::string_view (&words)[N]) {
  for (std::size_t start = 0; start < line.size();) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos)
      end = line.size();
    for (const std::string_view word : words) {
      if (line.substr(start, end - start) == word)
        return true;
    }
    start = end + 1;
  }
  return false;
}

bool HoldsAnyOption(std::string_view line) {
  for (const std::string_view option : {kSetOption, kGetOption, kUsageOption, kSkipOption}) {
    if (FindOption(line, option) != std::string_view::npos)
      return true;
  }
  return false;
}

} // namespace

int VelmiraCmdEngine::Run(std::string_view line) {
  m_bSkipDetect = false;
  // Help and version need no library, and never change what a line with an option does.
  if (!HoldsAnyOption(line)) {
    if (HoldsWord(line, kHelpWords)) {
      platform::WriteStandardOutput(HelpText());
      return kExitSuccess;
    }
    if (HoldsWord(line, kVersionWords)) {
      platform::WriteStandardOutput(kVersionLine);
      return kExitSuccess;
    }
  }
  if (!LoadHardwareLibrary())
    return kExitFailure;
  if (FindOption(line, kSkipOption) != std::string_view::npos)
    m_bSkipDetect = true;

  int status = kExitSuccess;
  if (std::size_t set = FindOption(line, kSetOption); set != std::string_view::npos) {
    // The two bytes after "/set=": wireless first, then Bluetooth. A line cut short after
    // "/set=" gives NUL, which switches off like any other value but '1'.
    std::string_view rest = line.substr(set + kSetOption.size());
    char wirelessValue = rest.size() > 0 ? rest[0] : '\0';
    char bluetoothValue = rest.size() > 1 ? rest[1] : '\0';
    if (!ApplyRadioSettings(bluetoothValue, wirelessValue))
      status = kExitFailure;
  } else if (FindOption(line, kGetOption) != std::string_view::npos) {
    if (!ReportStatus())
      status = kExitFailure;
  } else if (FindOption(line, kUsageOption) != std::string_view::npos) {
    ShowUsage();
  }

  FreeHardwareLibrary();
  return status;
}

void VelmiraCmdEngine::ShowUsage() { platform::WriteStandardOutput(kUsageText); }

bool VelmiraCmdEngine::LoadHardwareLibrary() {
  std::string reason;
  m_hHardwareLib = BindHardwareLibrary(&m_bHardwareLibLoaded, &reason);
  if (m_hHardwareLib == nullptr) {
    platform::ShowErrorBox(kHardwareLoadError, reason);
    return false;
  }
  return true;
}

void VelmiraCmdEngine::FreeHardwareLibrary() {
  // A module adopted from the process was not loaded here, so there is no reference to give
  // back.
  if (m_bHardwareLibLoaded)
    platform::ReleaseModule(m_hHardwareLib);
  m_bHardwareLibLoaded = false;
}
