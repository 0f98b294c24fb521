// The fixture of the companion's end-to-end tests: the real VelmiraCompanion.exe, Velmira.exe and
// the Windows radios TALV.dll copied side by side, with the tests' stand-in
// Windows.Devices.Radios.Radio registered as Windows registers its classes
// (tests/libs/radio_stand_in_win.cpp). The stand-in raises StateChanged when its file changes,
// whoever changes it. What the companion would show is read from the record it keeps where
// VELMIRA_COMPANION_LOG says.
#pragma once

#include "tests/support/test_time.h"
#include "tests/win/radio_stand_in.h"
#include "tests/win/win_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
/// How long any one thing a test waits for may take (scaled to the machine).
inline const DWORD kPatienceMs = Scaled(60000);

inline constexpr char kBothOff[] = "radio wifi off\nradio bluetooth off\n";
// Balloons by their titles; what their text says of the change depends on the state before.
inline constexpr char kWiFiOnBluetoothOff[] = "balloon: Wi-Fi on, Bluetooth off";
// The state a test changes to last, to know that everything before it has been shown.
inline constexpr char kMarkerRadios[] = "radio wifi off\nradio bluetooth on\n";
inline constexpr char kMarker[] = "balloon: Wi-Fi off, Bluetooth on";

inline void WriteWholeFile(const std::string &path, const std::string &text) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class CompanionWinTest : public testing::Test {
protected:
  void SetUp() override {
    for (const auto &[from, name] : {std::pair{VELMIRA_EXE, "Velmira.exe"},
                                     std::pair{VELMIRA_COMPANION_EXE, "VelmiraCompanion.exe"},
                                     std::pair{VELMIRA_WINRADIOS_LIB, "TALV.dll"}})
      ASSERT_TRUE(CopyFileA(WindowsPath(from).c_str(), (directory / name).c_str(), FALSE)) << name;
    SetEnvironmentVariableA("VELMIRA_TEST_RADIOS", (directory / "radios.txt").c_str());
    SetEnvironmentVariableA("VELMIRA_COMPANION_LOG", Log().c_str());
    WriteWholeFile(directory / "radios.txt", kBothOff);
    RegisterRadioStandIn();
  }
  void TearDown() override {
    UnregisterRadioStandIn();
    SetEnvironmentVariableA("VELMIRA_TEST_RADIOS", nullptr);
    SetEnvironmentVariableA("VELMIRA_COMPANION_LOG", nullptr);
  }

  std::string Log() const { return directory / "companion.log"; }
  std::vector<std::string> Balloons() const {
    std::vector<std::string> balloons;
    for (const std::string &line : Lines(ReadWholeFile(Log())))
      if (line.rfind("balloon: ", 0) == 0)
        balloons.push_back(line.substr(0, line.find(" | ")));
    return balloons;
  }

  /// Waits until the companion's record holds `line`, or a balloon titled as `line` says.
  void WaitFor(const std::string &line) const { WaitForLine(Log(), line); }
  /// Waits until the stand-in radios have logged the call `line`.
  void WaitForCall(const std::string &line) const {
    WaitForLine(directory / "radios.txt.log", line);
  }

  /// Waits, woken by every write into the folder, until the file at `path` holds `line` (or a
  /// line that begins with `line` and " | "); fails, saying what it waited for, after
  /// kPatienceMs.
  void WaitForLine(const std::string &path, const std::string &line) const {
    HANDLE change = FindFirstChangeNotificationA(
        directory.path().c_str(), FALSE,
        FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_FILE_NAME);
    const DWORD start = GetTickCount();
    for (;;) {
      const std::vector<std::string> lines = Lines(ReadWholeFile(path));
      if (std::any_of(lines.begin(), lines.end(), [&](const std::string &recorded) {
            return recorded == line || recorded.rfind(line + " | ", 0) == 0;
          }))
        break;
      if (GetTickCount() - start > kPatienceMs) {
        ADD_FAILURE() << path << " did not come to hold \"" << line << "\" within "
                      << kPatienceMs / 1000 << " s; it holds:\n"
                      << ReadWholeFile(path);
        break;
      }
      // A change in the folder wakes the wait; a second at most in case a notification is lost.
      if (change != INVALID_HANDLE_VALUE && WaitForSingleObject(change, 1000) == WAIT_OBJECT_0)
        FindNextChangeNotification(change);
      else if (change == INVALID_HANDLE_VALUE)
        Sleep(50);
    }
    if (change != INVALID_HANDLE_VALUE)
      FindCloseChangeNotification(change);
  }

  std::string Quoted(const char *name) const {
    std::string quoted = "\"";
    quoted.append(directory / name).append("\"");
    return quoted;
  }

  /// The companion's window, which Velmira.exe finds by its class.
  static HWND Window() {
    HWND window = FindWindowA("VelmiraClass", nullptr);
    EXPECT_NE(window, nullptr) << "no window of the class VelmiraClass";
    return window;
  }

  /// Starts the companion and waits until it watches the radios.
  std::unique_ptr<WinProcess> StartCompanion() {
    auto companion = std::make_unique<WinProcess>(Quoted("VelmiraCompanion.exe"), "", false);
    WaitFor("ready");
    return companion;
  }

  /// Runs the companion as at logon, without a console or any standard handle, until it ends;
  /// its exit status.
  DWORD RunWithoutStandardHandles() const {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES; // none of the three
    PROCESS_INFORMATION process = {};
    std::string command = Quoted("VelmiraCompanion.exe");
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      ADD_FAILURE() << "cannot start " << command;
      return 0;
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, kPatienceMs), WAIT_OBJECT_0);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
  }

  /// Asks the companion to end as at logoff, and checks that it ends cleanly.
  static void EndSession(WinProcess &companion, const std::string &expectedError = "") {
    HWND window = FindWindowA("VelmiraClass", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(SendMessageA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
    SendMessageA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    ASSERT_TRUE(companion.Ends(kPatienceMs)) << "the companion did not end at the session's end";
    const WinResult result = companion.Finish();
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(result.standardOutput, "ready\r\n");
    EXPECT_EQ(result.standardError, expectedError);
    EXPECT_EQ(FindWindowA("VelmiraClass", nullptr), nullptr);
  }

  /// Changes the radios to the marker state and waits until it is shown: everything that came
  /// before has been shown by then.
  void ShowMarker() const {
    WriteWholeFile(directory / "radios.txt", kMarkerRadios);
    WaitFor(kMarker);
  }

  WinResult RunVelmira(const std::string &arguments) const {
    return WinProcess(Quoted("Velmira.exe") + " " + arguments, "", false).Finish();
  }

  WinTemporaryDirectory directory;
};
