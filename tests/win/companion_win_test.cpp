// End-to-end tests of VelmiraCompanion.exe: the real companion, Velmira.exe and the Windows
// radios TALV.dll beside them, with the tests' stand-in Windows.Devices.Radios.Radio registered
// as Windows registers its classes (tests/libs/radio_stand_in_win.cpp). The stand-in raises
// StateChanged when its file changes, whoever changes it. What the companion would show is read
// from the record it keeps where VELMIRA_COMPANION_LOG says.
#include "tests/win/companion_fixture_win.h"

namespace {

TEST_F(CompanionWinTest, VelmirasSwitchIsShownOnce) {
  auto companion = StartCompanion();
  const WinResult velmira = RunVelmira("/set=10");
  EXPECT_EQ(velmira.standardOutput, "Enable Wireless feature.\r\nDisable Bluetooth device.\r\n");
  EXPECT_EQ(velmira.standardError, "");
  EXPECT_EQ(velmira.exitStatus, 0u);
  WaitFor("balloon: Wi-Fi on, Bluetooth off | Wi-Fi turned on");
  // The switch reaches the companion twice, as Velmira.exe's signal and as the radio's
  // StateChanged, which may come later; the marker follows that, and the switch was shown once.
  WaitForCall("changed 1 on");
  ShowMarker();
  EXPECT_EQ(Balloons(), (std::vector<std::string>{kWiFiOnBluetoothOff, kMarker}));
  EndSession(*companion);
}

TEST_F(CompanionWinTest, AChangeBehindItsBackIsShownOnce) {
  auto companion = StartCompanion();
  WriteWholeFile(directory / "radios.txt", "radio wifi on\nradio bluetooth off\n");
  WaitFor(kWiFiOnBluetoothOff);
  ShowMarker();
  EXPECT_EQ(Balloons(), (std::vector<std::string>{kWiFiOnBluetoothOff, kMarker}));
  EndSession(*companion);
}

TEST_F(CompanionWinTest, BothRadiosChangingAtOnceAreOneNotification) {
  auto companion = StartCompanion();
  WriteWholeFile(directory / "radios.txt", "radio wifi on\nradio bluetooth on\n");
  constexpr char kBothOn[] = "balloon: Wi-Fi on, Bluetooth on";
  WaitFor(kBothOn);
  ShowMarker();
  EXPECT_EQ(Balloons(), (std::vector<std::string>{kBothOn, kMarker}));
  // Each radio's change reached the companion as an event of its own.
  const std::vector<std::string> calls = Lines(ReadWholeFile(directory / "radios.txt.log"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "changed 1 on"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "changed 2 on"), calls.end());
  EndSession(*companion);
}

TEST_F(CompanionWinTest, AChangeBackToWhatWasShownShowsNothing) {
  auto companion = StartCompanion();
  // Off to on and back between two reads would be a flap; here, a write that changes nothing.
  WriteWholeFile(directory / "radios.txt", std::string(kBothOff) + "\n");
  ShowMarker();
  EXPECT_EQ(Balloons(), std::vector<std::string>{kMarker});
  EndSession(*companion);
}

TEST_F(CompanionWinTest, ItWatchesEveryWiFiAndBluetoothRadioAndNoOther) {
  WriteWholeFile(directory / "radios.txt",
                 "radio wifi off\nradio fm on\nradio bluetooth off\nradio wifi off\n");
  auto companion = StartCompanion();
  std::vector<std::string> watched;
  for (const std::string &call : Lines(ReadWholeFile(directory / "radios.txt.log")))
    if (call.rfind("watch ", 0) == 0)
      watched.push_back(call);
  EXPECT_EQ(watched, (std::vector<std::string>{"watch 1", "watch 3", "watch 4"}));
  EndSession(*companion);
}

TEST_F(CompanionWinTest, ARadioThatComesIsWatchedAndShownAfterADeviceChange) {
  WriteWholeFile(directory / "radios.txt", "radio wifi off\n");
  auto companion = StartCompanion();
  WriteWholeFile(directory / "radios.txt", "radio wifi off\nradio bluetooth on\n");
  // What Windows broadcasts to every top-level window when a device comes or goes.
  HWND window = FindWindowA("VelmiraClass", nullptr);
  ASSERT_NE(window, nullptr);
  SendMessageA(window, WM_DEVICECHANGE, 0x0007 /* DBT_DEVNODES_CHANGED */, 0);
  WaitFor(kMarker); // the marker's state is the one the new radio brings
  EXPECT_EQ(Balloons(), std::vector<std::string>{kMarker});
  std::vector<std::string> watched;
  for (const std::string &call : Lines(ReadWholeFile(directory / "radios.txt.log")))
    if (call.rfind("watch ", 0) == 0 || call.rfind("unwatch ", 0) == 0)
      watched.push_back(call);
  EXPECT_EQ(watched, (std::vector<std::string>{"watch 1", "unwatch 1", "watch 1", "watch 2"}));
  EndSession(*companion);
}

TEST_F(CompanionWinTest, TheIconSaysTheStateAndComesBackWhenExplorerRestarts) {
  auto companion = StartCompanion();
  WriteWholeFile(directory / "radios.txt", "radio wifi on\nradio bluetooth off\n");
  WaitFor(kWiFiOnBluetoothOff);
  // What Explorer broadcasts to every top-level window once its notification area is new.
  HWND window = FindWindowA("VelmiraClass", nullptr);
  ASSERT_NE(window, nullptr);
  SendMessageA(window, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
  std::vector<std::string> icon;
  for (const std::string &line : Lines(ReadWholeFile(Log())))
    if (line.rfind("icon: ", 0) == 0 || line.rfind("tooltip: ", 0) == 0)
      icon.push_back(line);
  EXPECT_EQ(icon, (std::vector<std::string>{"tooltip: Velmira: Wi-Fi off, Bluetooth off",
                                            "icon: Velmira: Wi-Fi off, Bluetooth off",
                                            "tooltip: Velmira: Wi-Fi on, Bluetooth off",
                                            "icon: Velmira: Wi-Fi on, Bluetooth off"}));
  EndSession(*companion);
}

// The notification-area icon is the program's own, one for each state of the radios; the
// application's until they are read. It follows the state, not the change: Bluetooth turned off
// while Wi-Fi stays on leaves the radios on.
TEST_F(CompanionWinTest, TheIconShowsTheRadiosOnOffOrBlocked) {
  auto companion = StartCompanion();
  WriteWholeFile(directory / "radios.txt", "radio wifi on\nradio bluetooth on\n");
  WaitFor("balloon: Wi-Fi on, Bluetooth on");
  WriteWholeFile(directory / "radios.txt", "radio wifi on\nradio bluetooth off\n");
  WaitFor(kWiFiOnBluetoothOff);
  WriteWholeFile(directory / "radios.txt", "radio wifi disabled\nradio bluetooth disabled\n");
  WaitFor("balloon: Radios blocked by the hardware switch");
  WriteWholeFile(directory / "radios.txt", kBothOff);
  WaitFor("balloon: Wi-Fi off, Bluetooth off");
  std::vector<std::string> images;
  for (const std::string &line : Lines(ReadWholeFile(Log())))
    if (line.rfind("icon image: ", 0) == 0)
      images.push_back(line);
  EXPECT_EQ(images,
            (std::vector<std::string>{"icon image: radios off", "icon image: radios on",
                                      "icon image: radios blocked", "icon image: radios off"}));
  EndSession(*companion);
}

// The session's end is the system's word, which it sends: one that another program posts ends
// nothing. Restart Manager's (ENDSESSION_CLOSEAPP, before an update replaces the files) is sent
// as the system's.
TEST_F(CompanionWinTest, OnlyASentEndOfSessionEndsIt) {
  auto companion = StartCompanion();
  HWND window = FindWindowA("VelmiraClass", nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PostMessageA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
  ASSERT_TRUE(PostMessageA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF));
  // Something that must not happen within a time: not scaled.
  EXPECT_FALSE(companion->Ends(1000)) << "a posted WM_ENDSESSION ended the companion";
  EXPECT_TRUE(SendMessageA(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP));
  SendMessageA(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
  ASSERT_TRUE(companion->Ends(kPatienceMs)) << "Restart Manager's close did not end it";
  const WinResult result = companion->Finish();
  EXPECT_EQ(result.exitStatus, 0u);
  EXPECT_EQ(result.standardError, "");
}

TEST(CompanionResourcesTest, TheIconsAndVersionResourceAreThere) {
  const std::string program = WindowsPath(VELMIRA_COMPANION_EXE);
  EXPECT_EQ(VersionText(program, "FileDescription"), "Velmira notifications");
  EXPECT_EQ(VersionText(program, "OriginalFilename"), "VelmiraCompanion.exe");
  for (int icon = 1; icon <= 4; ++icon)
    EXPECT_EQ(IconSizes(program, icon), (std::vector<int>{16, 24, 32, 48, 256})) << icon;
}

TEST_F(CompanionWinTest, ASecondCompanionSaysSoAndEnds) {
  auto first = StartCompanion();
  const WinResult second = WinProcess(Quoted("VelmiraCompanion.exe"), "", false).Finish();
  EXPECT_EQ(second.exitStatus, 2u);
  EXPECT_EQ(second.standardOutput, "");
  EXPECT_EQ(second.standardError,
            "VelmiraCompanion: another companion is running: it holds the event "
            "VelmiraNotifyEvent\r\n");
  // The first goes on serving Velmira.exe.
  RunVelmira("/set=10");
  WaitFor(kWiFiOnBluetoothOff);
  EndSession(*first);
}

TEST_F(CompanionWinTest, AnotherProgramsWindowOfTheClassIsAnotherCompanion) {
  // The maker's companion, say, with its window and no event yet.
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "VelmiraClass";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  HWND window = CreateWindowA("VelmiraClass", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  const WinResult companion = WinProcess(Quoted("VelmiraCompanion.exe"), "", false).Finish();
  DestroyWindow(window);
  UnregisterClassA("VelmiraClass", windowClass.hInstance);
  EXPECT_EQ(companion.exitStatus, 2u);
  EXPECT_EQ(companion.standardError,
            "VelmiraCompanion: another companion is running: it holds the window class "
            "VelmiraClass\r\n");
}

TEST_F(CompanionWinTest, WithoutTheRadioApiItStillShowsVelmirasSwitches) {
  UnregisterRadioStandIn();
  // The simulator as TALV.dll: the radios read without the radio API.
  ASSERT_TRUE(
      CopyFileA(WindowsPath(VELMIRA_SIM_LIB).c_str(), (directory / "TALV.dll").c_str(), FALSE));
  SetEnvironmentVariableA("TALV_SIM_STATE", (directory / "sim.state").c_str());
  auto companion = StartCompanion();
  RunVelmira("/set=10");
  WaitFor(kWiFiOnBluetoothOff);
  EXPECT_EQ(Balloons(), std::vector<std::string>{kWiFiOnBluetoothOff});
  SetEnvironmentVariableA("TALV_SIM_STATE", nullptr);
  EndSession(*companion,
             "VelmiraCompanion: this Windows has no radio API (Windows.Devices.Radios.Radio: "
             "0x80040154); only Velmira.exe's own switches will be shown\r\n");
}

// A TALV.dll that everybody may change, or in a folder that everybody may change, never runs in
// the session: the companion says who may change what and ends with status 1 before it reads
// the radios. (A folder of the user's, where every test above runs, passes.)
TEST_F(CompanionWinTest, ALibraryThatOthersMayChangeIsRefusedAtTheStart) {
  constexpr wchar_t kOwn[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;USER)";
  constexpr wchar_t kEverybodys[] = L"D:P(A;;FA;;;SY)(A;;FA;;;USER)(A;;FA;;;WD)";
  const std::string library = directory / "TALV.dll";
  ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_RECORDER_LIB).c_str(), library.c_str(), FALSE));
  SetEnvironmentVariableA("TALV_RECORDER_LOG", (directory / "requests.log").c_str());
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "the folder" : "the library");
    ASSERT_EQ(SetPermissions(directory.path(), folder ? kEverybodys : kOwn), 0u);
    ASSERT_EQ(SetPermissions(library, folder ? kOwn : kEverybodys), 0u);
    const WinResult result = WinProcess(Quoted("VelmiraCompanion.exe"), "", false).Finish();
    EXPECT_EQ(result.exitStatus, 1u);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
              "VelmiraCompanion: TALV.dll: Everyone may change " +
                  (folder ? directory.path() + "; "
                          : library + "; take their right to change the file away (its "
                                      "Properties, Security), or ") +
                  "install into a folder only administrators can change, such as "
                  "C:\\Program Files\\Velmira\r\n");
    EXPECT_EQ(ReadWholeFile(directory / "requests.log"), "") << "a request reached the library";
    EXPECT_EQ(ReadWholeFile(directory / "radios.txt.log"), "") << "the radios were watched";
  }
  // At logon, without a standard error: the event log says it.
  EXPECT_EQ(RunWithoutStandardHandles(), 1u);
  EXPECT_EQ(Lines(ReadWholeFile(Log())),
            std::vector<std::string>{"event log: VelmiraCompanion.exe stopped: TALV.dll: Everyone "
                                     "may change " +
                                     library +
                                     "; take their right to change the file away (its "
                                     "Properties, Security), or install into a folder only "
                                     "administrators can change, such as C:\\Program "
                                     "Files\\Velmira"});
  SetEnvironmentVariableA("TALV_RECORDER_LOG", nullptr);
  ASSERT_EQ(SetPermissions(directory.path(), kOwn), 0u);
}

/// The Run value, or "(none)".
std::string RunValue();

// Every logon would run a program that others may replace: --autostart on from a folder that
// everybody may change writes nothing; --autostart off still takes the value away.
TEST_F(CompanionWinTest, AutostartFromAFolderOthersMayChangeIsRefused) {
  constexpr wchar_t kOwn[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;USER)";
  constexpr wchar_t kEverybodys[] = L"D:P(A;;FA;;;SY)(A;;FA;;;USER)(A;;FA;;;WD)";
  ASSERT_EQ(SetPermissions(directory.path(), kEverybodys), 0u);
  const WinResult on =
      WinProcess(Quoted("VelmiraCompanion.exe") + " --autostart on", "", false).Finish();
  EXPECT_EQ(on.exitStatus, 1u);
  EXPECT_EQ(on.standardOutput, "");
  EXPECT_EQ(on.standardError, "VelmiraCompanion: VelmiraCompanion.exe: Everyone may change " +
                                  directory.path() +
                                  "; install into a folder only administrators can change, "
                                  "such as C:\\Program Files\\Velmira\r\n");
  EXPECT_EQ(RunValue(), "(none)");
  const WinResult off =
      WinProcess(Quoted("VelmiraCompanion.exe") + " --autostart off", "", false).Finish();
  EXPECT_EQ(off.exitStatus, 0u);
  ASSERT_EQ(SetPermissions(directory.path(), kOwn), 0u);
}

/// The Run value, or "(none)".
std::string RunValue() {
  wchar_t value[MAX_PATH * 2] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"VelmiraCompanion", RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS)
    return "(none)";
  char text[MAX_PATH * 2];
  WideCharToMultiByte(CP_ACP, 0, value, -1, text, sizeof text, nullptr, nullptr);
  return text;
}

TEST_F(CompanionWinTest, AutostartWritesAndRemovesTheRunValue) {
  const struct {
    const char *arguments;
    DWORD status;
    const char *error;
    std::string value; // afterwards
  } cases[] = {
      {"--autostart on", 0, "", Quoted("VelmiraCompanion.exe")},
      {"--autostart on", 0, "", Quoted("VelmiraCompanion.exe")},
      {"--autostart off", 0, "", "(none)"},
      {"--autostart off", 0, "", "(none)"}, // nothing to remove is no error
      {"--autostart maybe", 2,
       "VelmiraCompanion: usage: VelmiraCompanion.exe [--autostart on|off]\r\n", "(none)"},
      {"--start", 2, "VelmiraCompanion: usage: VelmiraCompanion.exe [--autostart on|off]\r\n",
       "(none)"},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.arguments);
    const WinResult result =
        WinProcess(Quoted("VelmiraCompanion.exe") + " " + test.arguments, "", false).Finish();
    EXPECT_EQ(result.exitStatus, test.status);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, test.error);
    EXPECT_EQ(RunValue(), test.value);
    EXPECT_EQ(FindWindowA("VelmiraClass", nullptr), nullptr) << "it started as the companion";
  }
}

} // namespace
