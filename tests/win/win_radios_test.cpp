// End-to-end tests of the Windows radios library: the real Velmira.exe with the real TALV.dll
// beside it, reaching Windows.Devices.Radios.Radio through the runtime's own activation, where the
// class is the tests' stand-in (tests/libs/radio_stand_in_win.cpp), registered in the registry as
// Windows registers its classes. Each test checks standard output byte for byte, standard error,
// the exit status, the calls that reached the stand-in and the radios' states afterwards.
#include "talv/hardware_request.h"
#include "tests/win/radio_stand_in.h"
#include "tests/win/win_process.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <sstream>

namespace {

constexpr char kRefusal[] = "TALV.dll (Windows radios): ";
/// What velmira adds after any refused request.
constexpr char kRefusedRequest[] = "Velmira: TALV.dll refused the request\r\n";

class WinRadiosTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(
        CopyFileA(WindowsPath(VELMIRA_EXE).c_str(), (directory / "Velmira.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_WINRADIOS_LIB).c_str(),
                          (directory / "TALV.dll").c_str(), FALSE));
    SetEnvironmentVariableA("VELMIRA_TEST_RADIOS", Radios().c_str());
    RegisterRadioStandIn();
  }
  void TearDown() override {
    UnregisterRadioStandIn();
    SetEnvironmentVariableA("VELMIRA_TEST_RADIOS", nullptr);
  }

  std::string Radios() const { return directory / "radios.txt"; }
  void SetRadios(const std::string &text) const {
    HANDLE file =
        CreateFileA(Radios().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    DeleteFileA((Radios() + ".log").c_str());
  }
  /// What reached the stand-in, one call a line.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream log(ReadWholeFile(Radios() + ".log"));
    for (std::string line; std::getline(log, line);)
      calls.push_back(line);
    return calls;
  }

  WinResult Run(const std::string &arguments) const {
    std::string line = "\"";
    line.append(directory / "Velmira.exe").append("\" ").append(arguments);
    return WinProcess(line, "", false).Finish();
  }

  WinTemporaryDirectory directory;
};

/// One run: the radios before, the command, and everything that must come of it.
struct RadiosCase {
  const char *name;
  const char *before;
  const char *arguments;
  const char *output;
  std::string error; // after kRefusal; empty: none
  DWORD status;
  const char *after; // the radios afterwards; nullptr: as before
  std::vector<std::string> calls;
};

class WinRadiosCasesTest : public WinRadiosTest {
protected:
  void RunCase(const RadiosCase &test) {
    SCOPED_TRACE(test.name);
    SetRadios(test.before);
    const WinResult result = Run(test.arguments);
    EXPECT_EQ(result.standardOutput, test.output);
    std::string error;
    if (!test.error.empty())
      error.append(kRefusal).append(test.error).append("\r\n").append(kRefusedRequest);
    EXPECT_EQ(result.standardError, error);
    EXPECT_EQ(result.exitStatus, test.status);
    EXPECT_EQ(ReadWholeFile(Radios()), test.after != nullptr ? test.after : test.before);
    EXPECT_EQ(Calls(), test.calls);
  }
};

// velmira's requests: /get reads once; /set reads, then each present radio's setter reads and
// writes. Each read lists the radios; a write lists them, and asks for access and switches only
// when something is to change.
const std::vector<std::string> kGet = {"list"};
const std::string kList = "list";

TEST_F(WinRadiosCasesTest, SeveralRadiosOfOneKindAndRadiosOfOtherKinds) {
  const char *mixed = "radio wifi on\nradio wifi off\nradio bluetooth on\nradio fm on\n";
  for (const RadiosCase &test : {
           RadiosCase{"one Wi-Fi radio of two off reads off", mixed, "/get",
                      "Wireless feature is Off.\r\nBluetooth feature is On.\r\n", "", 0, nullptr,
                      kGet},
           RadiosCase{"on switches the one that is off; FM is never touched",
                      mixed,
                      "/set=11",
                      "Enable Wireless feature.\r\nEnable Bluetooth feature.\r\n",
                      "",
                      0,
                      "radio wifi on\nradio wifi on\nradio bluetooth on\nradio fm on\n",
                      {kList, kList, kList, "access", "set 2 on", kList, kList}},
           RadiosCase{"off reaches the one still on",
                      mixed,
                      "/set=01",
                      "Disable Wireless device.\r\nEnable Bluetooth feature.\r\n",
                      "",
                      0,
                      "radio wifi off\nradio wifi off\nradio bluetooth on\nradio fm on\n",
                      {kList, kList, kList, "access", "set 1 off", kList, kList}},
       })
    RunCase(test);
}

TEST_F(WinRadiosCasesTest, BluetoothOnly) {
  const char *bluetooth = "radio bluetooth off\n";
  for (const RadiosCase &test : {
           RadiosCase{"reported", bluetooth, "/get",
                      "Cannot find Wireless device.\r\nBluetooth feature is Off.\r\n", "", 0,
                      nullptr, kGet},
           RadiosCase{"switched",
                      bluetooth,
                      "/set=11",
                      "Cannot find Wireless device.\r\nEnable Bluetooth feature.\r\n",
                      "",
                      0,
                      "radio bluetooth on\n",
                      {kList, kList, kList, "access", "set 1 on"}},
       })
    RunCase(test);
}

TEST_F(WinRadiosCasesTest, ADisabledRadioIsTheKillSwitchAndIsNeverSwitched) {
  const char *disabled = "radio wifi disabled\nradio wifi off\nradio bluetooth off\n";
  for (const RadiosCase &test : {
           RadiosCase{"reported", disabled, "/get",
                      "Kill Switch turns off.\r\nYou need to turn Kill Switch on.\r\n", "", 0,
                      nullptr, kGet},
           RadiosCase{
               "the others switched",
               disabled,
               "/set=11",
               "Enable Wireless feature.\r\nEnable Bluetooth feature.\r\n",
               "",
               0,
               "radio wifi disabled\nradio wifi on\nradio bluetooth on\n",
               {kList, kList, kList, "access", "set 2 on", kList, kList, "access", "set 3 on"}},
       })
    RunCase(test);
}

TEST_F(WinRadiosCasesTest, AccessIsAskedForOnlyToSwitch) {
  const std::string radios = "radio wifi off\nradio bluetooth on\n";
  const std::string byUser = "access denied-by-user\n" + radios;
  const std::string bySystem = "access denied-by-system\n" + radios;
  for (const RadiosCase &test : {
           RadiosCase{"reading needs none", byUser.c_str(), "/get",
                      "Wireless feature is Off.\r\nBluetooth feature is On.\r\n", "", 0, nullptr,
                      kGet},
           RadiosCase{"nothing to switch, nothing asked",
                      byUser.c_str(),
                      "/set=01",
                      "Disable Wireless device.\r\nEnable Bluetooth feature.\r\n",
                      "",
                      0,
                      nullptr,
                      {kList, kList, kList, kList, kList}},
           RadiosCase{"denied by the user",
                      byUser.c_str(),
                      "/set=11",
                      "",
                      "Windows does not let this program switch the radios: access is "
                      "DeniedByUser (Settings, Privacy, Radios)",
                      1,
                      nullptr,
                      {kList, kList, kList, "access"}},
           RadiosCase{"denied by the system",
                      bySystem.c_str(),
                      "/set=10",
                      "",
                      "Windows does not let this program switch the radios: access is "
                      "DeniedBySystem (Settings, Privacy, Radios)",
                      1,
                      nullptr,
                      {kList, kList, kList, "access"}},
           RadiosCase{"a switch that answers DeniedByUser: the radio switched before goes back",
                      "radio wifi off\nradio wifi off deny\n",
                      "/set=10",
                      "",
                      "switching radio 2 (WiFi) On: access is DeniedByUser; the radios it had "
                      "switched are back as they were",
                      1,
                      nullptr,
                      {kList, kList, kList, "access", "set 1 on", "set 2 on", "set 1 off"}},
       })
    RunCase(test);
}

TEST_F(WinRadiosCasesTest, FailingOperationsAreRefusals) {
  for (const RadiosCase &test : {
           RadiosCase{"the list fails", "list fail\nradio wifi on\n", "/get", "",
                      "Radio.GetRadiosAsync failed (0x800710DF)", 1, nullptr, kGet},
           // Windows' RadioState.Unknown, or a value the API does not have: neither on nor off.
           RadiosCase{"a radio whose state is unknown is neither on nor off",
                      "radio wifi unknown\nradio bluetooth on\n", "/get", "",
                      "radio 1 of 2 (WiFi) cannot tell its state (Unknown)", 1, nullptr, kGet},
           RadiosCase{"nor is it switched", "radio bluetooth unknown\n", "/set=11", "",
                      "radio 1 of 1 (Bluetooth) cannot tell its state (Unknown)", 1, nullptr, kGet},
           RadiosCase{"a radio that cannot tell its kind is not absent",
                      "kind fail\nradio wifi on\nradio bluetooth on\n", "/get", "",
                      "radio 1 of 2 cannot tell its kind (0x800710DF)", 1, nullptr, kGet},
           RadiosCase{"a switch fails: nothing switched",
                      "radio bluetooth off fail\n",
                      "/set=01",
                      "Cannot find Wireless device.\r\n",
                      "switching radio 1 (Bluetooth) On failed (0x800710DF)",
                      1,
                      nullptr,
                      {kList, kList, kList, "access", "set 1 on"}},
           RadiosCase{"access cannot be asked",
                      "access fail\nradio wifi off\n",
                      "/set=10",
                      "",
                      "Radio.RequestAccessAsync failed (0x800710DF)",
                      1,
                      nullptr,
                      {kList, kList, kList, "access"}},
       })
    RunCase(test);
}

// A class that answers a start with S_OK and no operation is refused, never called through; a
// write that had switched a radio before sets it back.
TEST_F(WinRadiosCasesTest, AStartWithoutAnOperationIsARefusal) {
  for (const RadiosCase &test : {
           RadiosCase{"GetRadiosAsync", "list null\nradio wifi on\n", "/get", "",
                      "Radio.GetRadiosAsync answered 0x00000000 but gave no operation", 1, nullptr,
                      kGet},
           RadiosCase{"RequestAccessAsync",
                      "access null\nradio wifi off\n",
                      "/set=10",
                      "",
                      "Radio.RequestAccessAsync answered 0x00000000 but gave no operation",
                      1,
                      nullptr,
                      {kList, kList, kList, "access"}},
           RadiosCase{"SetStateAsync, after another radio was switched",
                      "radio wifi off\nradio wifi off null\n",
                      "/set=10",
                      "",
                      "switching radio 2 (WiFi) On answered 0x00000000 but gave no operation; "
                      "the radios it had switched are back as they were",
                      1,
                      nullptr,
                      {kList, kList, kList, "access", "set 1 on", "set 2 on", "set 1 off"}},
       })
    RunCase(test);
}

// A switch that acted and then ended in anything but success is read back from the radio, and
// set back with the others that the write had switched, newest first.
TEST_F(WinRadiosCasesTest, ASwitchThatActedAndThenFailedIsSetBack) {
  const std::vector<std::string> switchedAndBack = {kList,    kList,      kList,
                                                    "access", "set 1 on", "set 1 off"};
  for (const RadiosCase &test : {
           RadiosCase{"late Error", "radio wifi off late-error\nradio bluetooth on\n", "/set=11",
                      "",
                      "switching radio 1 (WiFi) On failed (0x8007001F); the radios it had "
                      "switched are back as they were",
                      1, nullptr, switchedAndBack},
           RadiosCase{"late Canceled", "radio wifi off late-cancel\nradio bluetooth on\n",
                      "/set=11", "",
                      "switching radio 1 (WiFi) On was cancelled; the radios it had switched are "
                      "back as they were",
                      1, nullptr, switchedAndBack},
           RadiosCase{"completed, but GetResults fails",
                      "radio wifi off no-results\nradio bluetooth on\n", "/set=11", "",
                      "switching radio 1 (WiFi) On gave no status (0x8007000D); the radios it had "
                      "switched are back as they were",
                      1, nullptr, switchedAndBack},
           RadiosCase{
               "late Error after another radio was switched",
               "radio bluetooth off\nradio wifi off\nradio wifi off late-error\n",
               "/set=10",
               "",
               "switching radio 3 (WiFi) On failed (0x8007001F); the radios it had "
               "switched are back as they were",
               1,
               nullptr,
               {kList, kList, kList, "access", "set 2 on", "set 3 on", "set 3 off", "set 2 off"}},
       })
    RunCase(test);
}

// The reason carries the operation's own error code, or names the status it ended in.
TEST_F(WinRadiosCasesTest, AFailureSaysWhatTheOperationGaveForIt) {
  for (const RadiosCase &test : {
           RadiosCase{"Error without an error code", "list no-code\nradio wifi on\n", "/get", "",
                      "Radio.GetRadiosAsync failed without an error code (0x00000000)", 1, nullptr,
                      kGet},
           RadiosCase{"a status the API does not have", "list odd-status\nradio wifi on\n", "/get",
                      "", "Radio.GetRadiosAsync ended in status 7", 1, nullptr, kGet},
       })
    RunCase(test);
}

// A radio that was listed when velmira read the status byte and is gone when the write lists
// the radios again: the write is refused, and nothing is switched.
TEST_F(WinRadiosCasesTest, ARadioThatLeftBeforeTheWriteIsARefusal) {
  for (const RadiosCase &test : {
           RadiosCase{"the Wi-Fi radio leaves",
                      "radio wifi off gone-after 2\nradio bluetooth off\n",
                      "/set=11",
                      "",
                      "no WiFi radio is listed any more, though the status being written shows "
                      "one; nothing was switched",
                      1,
                      nullptr,
                      {kList, kList, kList}},
           RadiosCase{"the Bluetooth radio leaves while the Wi-Fi radio is written",
                      "radio wifi off\nradio bluetooth off gone-after 2\n",
                      "/set=11",
                      "",
                      "no Bluetooth radio is listed any more, though the status being written "
                      "shows one; nothing was switched",
                      1,
                      nullptr,
                      {kList, kList, kList}},
       })
    RunCase(test);
}

// A list that cannot be trusted is refused before anything is read into the byte: a null among
// the radios, and a size no machine has (its GetAt answers any index).
TEST_F(WinRadiosCasesTest, AListThatCannotBeTrustedIsARefusal) {
  for (const RadiosCase &test : {
           RadiosCase{"a null entry", "list null-entry\nradio wifi on\nradio bluetooth on\n",
                      "/get", "", "radio 1 of 3 is null in the list (0x80004003)", 1, nullptr,
                      kGet},
           RadiosCase{"a size of 0xFFFFFFFF", "list huge-size\nradio wifi on\n", "/get", "",
                      "Radio.GetRadiosAsync gave a list of 4294967295 radios, more than any "
                      "machine has",
                      1, nullptr, kGet},
       })
    RunCase(test);
}

// Allowed is Windows' leave to switch: the switch counts once the radio shows it, within the
// 5 seconds. A radio that stays as it was is a refusal naming it; one that shows the switch late
// is waited for.
TEST_F(WinRadiosCasesTest, ASwitchThatWindowsAllowsCountsOnceTheRadioShowsIt) {
  for (const RadiosCase &test : {
           RadiosCase{"Wi-Fi stays off",
                      "radio wifi off stays\nradio bluetooth on\n",
                      "/set=11",
                      "",
                      "Wi-Fi stayed off after the switch",
                      1,
                      nullptr,
                      {kList, kList, kList, "access", "set 1 on"}},
           RadiosCase{
               "Bluetooth stays on, after the Wi-Fi write",
               "radio wifi off\nradio bluetooth on stays\n",
               "/set=10",
               "Enable Wireless feature.\r\n",
               "Bluetooth stayed on after the switch",
               1,
               "radio wifi on\nradio bluetooth on stays\n",
               {kList, kList, kList, "access", "set 1 on", kList, kList, "access", "set 2 off"}},
           RadiosCase{
               "Wi-Fi shows the switch 300 ms late",
               "radio wifi off lags 300\nradio bluetooth on\n",
               "/set=10",
               "Enable Wireless feature.\r\nDisable Bluetooth device.\r\n",
               "",
               0,
               "radio wifi on lags 300\nradio bluetooth off\n",
               {kList, kList, kList, "access", "set 1 on", kList, kList, "access", "set 2 off"}},
       })
    RunCase(test);
}

// Where the class marshals the completion handler to the apartment it completes in, the handler
// goes there through the free-threaded marshaler, and every operation still completes.
TEST_F(WinRadiosCasesTest, AClassThatMarshalsTheHandlerStillCompletes) {
  const std::string marshaled = "marshaled";
  RunCase({"marshaled",
           "marshal\nradio wifi off\nradio bluetooth on\n",
           "/set=10",
           "Enable Wireless feature.\r\nDisable Bluetooth device.\r\n",
           "",
           0,
           "marshal\nradio wifi on\nradio bluetooth off\n",
           {kList, marshaled, kList, marshaled, kList, marshaled, "access", marshaled, "set 1 on",
            marshaled, kList, marshaled, kList, marshaled, "access", marshaled, "set 2 off",
            marshaled}});
}

// A thread of the class that crashes while velmira waits for it ends the run with the
// exception's code and one line, and nothing on standard output, whatever debugger the system
// would start.
TEST_F(WinRadiosTest, ACrashInAThreadOfTheClassEndsTheRun) {
  SetRadios("list crash\nradio wifi on\n");
  const WinResult result = Run("/get");
  EXPECT_EQ(result.exitStatus, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            "Velmira: TALV.dll crashed in the read request bb: exception 0xc0000005\r\n");
  EXPECT_EQ(Calls(), kGet);
}

TEST_F(WinRadiosCasesTest, ASwitchThatDoesNotFinishIsARefusalNotAHang) {
  const DWORD start = GetTickCount();
  RunCase({"slow",
           "radio wifi off slow\nradio bluetooth on\n",
           "/set=11",
           "",
           "switching radio 1 (WiFi) On did not finish within 5 seconds",
           1,
           nullptr,
           {kList, kList, kList, "access", "set 1 on", "cancel"}});
  const DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 5000u);
  EXPECT_LT(took, 15000u);
}

TEST_F(WinRadiosCasesTest, AWindowsWithoutTheClassRefusesEveryRequest) {
  UnregisterRadioStandIn();
  const std::string refusal = "this Windows has no radio API: Windows.Devices.Radios.Radio cannot "
                              "be activated (0x80040154, class not registered)";
  for (const RadiosCase &test : {
           RadiosCase{"read", "radio wifi on\n", "/get", "", refusal, 1, nullptr, {}},
           RadiosCase{"switch", "radio wifi on\n", "/set=00", "", refusal, 1, nullptr, {}},
       })
    RunCase(test);
}

// The library in the tests' own process, as any host may load it: the Windows Runtime is
// initialised for the calling thread as the thread allows, and left as it was found.
class WinRadiosHostTest : public WinRadiosTest {
protected:
  /// One read through the library's entry point, on this thread.
  int Read(std::uint8_t *status) {
    HMODULE library = LoadLibraryA(WindowsPath(VELMIRA_WINRADIOS_LIB).c_str());
    EXPECT_NE(library, nullptr);
    if (library == nullptr)
      return -2;
    const auto evaluate = reinterpret_cast<TALVEvaluateFunction>(
        reinterpret_cast<void *>(GetProcAddress(library, "TALVEvaluate")));
    const std::uint8_t input[] = {TALV_STATUS_SELECTOR};
    const HardwareRequest request = {TALV_READ_STATUS, input, 1, status, 1};
    const int result = evaluate(request);
    FreeLibrary(library);
    return result;
  }
};

TEST_F(WinRadiosHostTest, AThreadWithoutAnApartmentIsLeftWithout) {
  SetRadios("radio wifi on\nradio bluetooth off\n");
  std::uint8_t status = 0x66;
  EXPECT_EQ(Read(&status), 0);
  EXPECT_EQ(status, 0x1D);
  // The library's RoInitialize was undone: the thread may still choose a single-threaded one.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
}

TEST_F(WinRadiosHostTest, AThreadInASingleThreadedApartmentKeepsIt) {
  SetRadios("radio wifi off\nradio bluetooth on\n");
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  std::uint8_t status = 0x66;
  EXPECT_EQ(Read(&status), 0);
  EXPECT_EQ(status, 0x1E);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK) << "left uninitialised";
  CoUninitialize();
}

TEST_F(WinRadiosHostTest, AThreadInTheMultithreadedApartmentKeepsIt) {
  SetRadios("radio bluetooth on\n");
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  std::uint8_t status = 0x66;
  EXPECT_EQ(Read(&status), 0);
  EXPECT_EQ(status, 0x1A);
  // Still initialised once, by the host: its own uninitialisation is the last.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
}

// What Explorer's properties and administrators' inventories read from the library, as from
// the program beside it.
TEST(WinRadiosResourcesTest, TheVersionResourceNamesTheLibraryAndItsVersion) {
  const std::string library = WindowsPath(VELMIRA_WINRADIOS_LIB);
  ASSERT_FALSE(FixedFileVersion(library).empty()) << "no version resource";
  EXPECT_EQ(VersionText(library, "ProductName"), "Velmira");
  EXPECT_EQ(VersionText(library, "FileDescription"), "Velmira radios library");
  EXPECT_EQ(VersionText(library, "FileVersion"), VELMIRA_VERSION);
  EXPECT_EQ(VersionText(library, "OriginalFilename"), "TALV.dll");
  EXPECT_EQ(FixedFileVersion(library), VELMIRA_VERSION);
}

} // namespace
