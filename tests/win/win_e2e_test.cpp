// End-to-end tests of Velmira.exe: real processes, a recording TALV.dll beside the program, the
// tests' own debugger for the debugger output, and real windows and named events for the
// message box and the companion.
#include "tests/support/test_time.h"
#include "tests/win/win_process.h"

#include <gtest/gtest.h>

#include <sddl.h>
#include <winver.h>

#include <functional>
#include <memory>
#include <sstream>

namespace {

constexpr char kUsageText[] = "\r\nVelmira.exe\r\n"
                              "\t/set=00\r\n\tDisable Wireless & Bluetooth\r\n"
                              "\t/set=01\r\n\tEnable Bluetooth only\r\n"
                              "\t/set=10\r\n\tEnable Wireless only\r\n"
                              "\t/set=11\r\n\tEnable Wireless & Bluetooth\r\n"
                              "\t/get\r\n\tQuery Wireless & Bluetooth current status\r\n"
                              "\t/skip\r\n\tDon't detect Wireless & Bluetooth hardware device\r\n";
constexpr char kBothOn[] = "Wireless feature is On.\r\nBluetooth feature is On.\r\n";
constexpr char kBothEnabled[] = "Enable Wireless feature.\r\nEnable Bluetooth feature.\r\n";
constexpr char kRead[] = "b0 in=bb out=buf/1";
constexpr char kEventName[] = "VelmiraNotifyEvent";

/// The recording library under test: the project's own build, or the one that
/// VELMIRA_TEST_RECORDER names (the recorder built in the maker's ABI).
std::string RecorderLibrary() {
  char path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("VELMIRA_TEST_RECORDER", path, sizeof path);
  return length > 0 && length < sizeof path ? path : VELMIRA_RECORDER_LIB;
}

class VelmiraExeTest : public testing::Test {
protected:
  void SetUp() override {
    SetEnvironmentVariableA("TALV_RECORDER_LOG", (directory / "requests.log").c_str());
    Answer("1f");
  }

  /// Puts Velmira.exe into the directory, with `library` beside it as TALV.dll (none if empty).
  void Install(const std::string &library) {
    ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_EXE).c_str(), Program().c_str(), FALSE));
    if (!library.empty()) {
      ASSERT_TRUE(CopyFileA(WindowsPath(library).c_str(), (directory / "TALV.dll").c_str(), FALSE));
    }
  }

  static void Answer(const char *reads) { SetEnvironmentVariableA("TALV_RECORDER_READS", reads); }

  std::string Program() const { return directory / "Velmira.exe"; }
  std::string CommandLine(const std::string &arguments) const {
    std::string line = "\"";
    line.append(Program()).append("\" ").append(arguments);
    return line;
  }

  WinResult Run(const std::string &arguments, bool debug = false) {
    return WinProcess(CommandLine(arguments), "", debug).Finish();
  }

  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::istringstream log(ReadWholeFile(directory / "requests.log"));
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  WinTemporaryDirectory directory;
};

/// The program with the recording library beside it. Every test that reaches the library through
/// the recorder belongs here, or in a fixture derived from it: these are the tests that run again
/// against the recorder built in the maker's ABI.
class RecorderTest : public VelmiraExeTest {
protected:
  void SetUp() override {
    VelmiraExeTest::SetUp();
    Install(RecorderLibrary());
  }
};

TEST_F(RecorderTest, ReportsWithOneRead) {
  const WinResult result = Run("/get");
  EXPECT_EQ(result.standardOutput, kBothOn);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0u);
  EXPECT_EQ(Requests(), std::vector<std::string>{kRead});
}

TEST_F(RecorderTest, SwitchesAndWritesItsDiagnosticsToTheDebugger) {
  const WinResult result = Run("/SET=10", true);
  EXPECT_EQ(result.standardOutput, "Enable Wireless feature.\r\nDisable Bluetooth device.\r\n");
  EXPECT_EQ(result.exitStatus, 0u);
  EXPECT_EQ(result.debugOutput, (std::vector<std::string>{"/set=10 ", "bluetooth=0, wireless=1",
                                                          "wireless == DEVICEOPENED"}));
  EXPECT_EQ(Requests(), (std::vector<std::string>{kRead, kRead, "b1 in=bb1f out=null/0", kRead,
                                                  "b1 in=bb1d out=null/0"}));
}

// A library that declares its results and refuses without a word: velmira says so, once.
TEST_F(VelmiraExeTest, ASilentRefusalGetsALineOfItsOwn) {
  Install(VELMIRA_RECORDER_LIB); // the project's recorder, which refuses when asked to
  SetEnvironmentVariableA("TALV_RECORDER_CONVENTION", "1");
  SetEnvironmentVariableA("TALV_RECORDER_RESULTS", "0,0,0,0,1");
  const WinResult result = Run("/set=11");
  SetEnvironmentVariableA("TALV_RECORDER_CONVENTION", nullptr);
  SetEnvironmentVariableA("TALV_RECORDER_RESULTS", nullptr);
  EXPECT_EQ(result.standardOutput, "Enable Wireless feature.\r\n");
  EXPECT_EQ(result.standardError, "Velmira: TALV.dll refused the request\r\n");
  EXPECT_EQ(result.exitStatus, 1u);
  EXPECT_EQ(Requests().size(), 5u);
}

#ifdef VELMIRA_STDCALL_LIB
// A 32-bit library whose entry point removes its own argument (__stdcall) works as one that
// leaves it to the caller: the stack is put back after every request.
TEST_F(VelmiraExeTest, ALibraryWithTheWrongCallingConventionWorks) {
  Install(VELMIRA_STDCALL_LIB);
  const WinResult result = Run("/set=10");
  EXPECT_EQ(result.standardOutput, "Enable Wireless feature.\r\nDisable Bluetooth device.\r\n");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0u);
  EXPECT_EQ(Requests(), (std::vector<std::string>{kRead, kRead, "b1 in=bb1f out=null/0", kRead,
                                                  "b1 in=bb1d out=null/0"}));
}
#endif

TEST_F(RecorderTest, WritesTheUsageText) {
  const WinResult result = Run("/?");
  EXPECT_EQ(result.standardOutput, kUsageText);
  EXPECT_EQ(result.exitStatus, 0u);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(VelmiraExeTest, HelpAndVersionNeedNoLibrary) {
  Install("");
  const std::string version = std::string("Velmira.exe ") + VELMIRA_VERSION + "\r\n";
  for (const auto &[arguments, output] : std::vector<std::pair<std::string, std::string>>{
           {"--help", kUsageText}, {"-h", kUsageText}, {"--version", version}, {"-V", version}}) {
    const WinResult result = Run(arguments);
    EXPECT_EQ(result.standardOutput, output) << arguments;
    EXPECT_EQ(result.standardError, "") << arguments;
    EXPECT_EQ(result.exitStatus, 0u) << arguments;
  }
}

TEST_F(RecorderTest, LowerCasesByTheAnsiCodePage) {
  const UINT codePage = GetACP();
  if (codePage != 1252)
    GTEST_SKIP() << "the case pair below is code page 1252's; this system uses " << codePage;
  const WinResult result = Run("/Get \xC0X", true);
  EXPECT_EQ(result.standardOutput, kBothOn);
  ASSERT_FALSE(result.debugOutput.empty());
  EXPECT_EQ(result.debugOutput[0], "/get \xE0x ");
}

TEST_F(RecorderTest, RefusesALineTooLong) {
  const WinResult result = Run("/get " + std::string(254, 'x'));
  EXPECT_EQ(result.exitStatus, 2u);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            "Velmira: the command line is 260 characters long; the limit is 259\r\n");
  EXPECT_TRUE(Requests().empty());
}

// What Explorer's properties and administrators' inventories read from the program.
TEST(ProgramResourcesTest, TheVersionResourceNamesTheProductAndItsVersion) {
  const std::string program = WindowsPath(VELMIRA_EXE);
  ASSERT_FALSE(FixedFileVersion(program).empty()) << "no version resource";
  EXPECT_EQ(VersionText(program, "ProductName"), "Velmira");
  EXPECT_EQ(VersionText(program, "FileDescription"), "Velmira");
  EXPECT_EQ(VersionText(program, "ProductVersion"), VELMIRA_VERSION);
  EXPECT_EQ(VersionText(program, "FileVersion"), VELMIRA_VERSION);
  EXPECT_EQ(VersionText(program, "OriginalFilename"), "Velmira.exe");
  EXPECT_EQ(FixedFileVersion(program), VELMIRA_VERSION);
}

TEST(ProgramResourcesTest, TheApplicationIconHoldsEverySizeWindowsShows) {
  EXPECT_EQ(IconSizes(WindowsPath(VELMIRA_EXE), 1), (std::vector<int>{16, 24, 32, 48, 256}));
}

TEST(ProgramResourcesTest, TheManifestAsksForNoElevationAndNamesWindowsVistaTo11) {
  HMODULE image = LoadLibraryExA(WindowsPath(VELMIRA_EXE).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  HRSRC resource = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(resource, nullptr) << "no application manifest";
  const char *bytes = static_cast<const char *>(LockResource(LoadResource(image, resource)));
  const std::string manifest(bytes, SizeofResource(image, resource));
  FreeLibrary(image);
  EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos) << manifest;
  for (const char *os :
       {"e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
        "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
        "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
    EXPECT_NE(manifest.find(os), std::string::npos) << "no supportedOS " << os;
}

// Characters that only look like option characters stay what they are: the program takes its
// wide command line without best-fit mapping, as a code page has no exact counterpart for them.
TEST_F(RecorderTest, LookAlikeCharactersAreNoOptions) {
  const WinResult plain = Run("");
  // "/Ω" and "/？" hold characters that code page 1252 lacks: they are no "/?" either.
  for (const wchar_t *lookAlike : {L"\uFF0F\uFF53\uFF45\uFF54\uFF1D\uFF10\uFF10", L"\u2215set=11",
                                   L"\u2215get", L"/\u03A9", L"/\uFF1F"}) {
    const std::wstring line = L"\"" + Widen(Program()) + L"\" " + lookAlike;
    const WinResult result = WinProcess(line, "", false).Finish();
    EXPECT_EQ(result.standardOutput, plain.standardOutput);
    EXPECT_EQ(result.exitStatus, 0u);
  }
  EXPECT_TRUE(Requests().empty()) << "a look-alike reached the library as an option";
}

/// The top-level window whose caption is `caption`, once it shows, waited for up to 30 seconds,
/// scaled (a first window under an emulated processor is slow to come).
HWND WaitForWindow(const char *caption) {
  for (int waited = 0; waited < Scaled(30000); waited += 50) {
    if (HWND window = FindWindowA(nullptr, caption); window != nullptr && IsWindowVisible(window))
      return window;
    Sleep(50);
  }
  return nullptr;
}

struct BoxContents {
  std::vector<std::string> texts;
  int buttons = 0;
  bool icon = false;
};

BOOL CALLBACK CollectBoxChild(HWND child, LPARAM data) {
  auto *found = reinterpret_cast<BoxContents *>(data);
  char className[64] = {}, text[256] = {};
  GetClassNameA(child, className, sizeof className);
  GetWindowTextA(child, text, sizeof text);
  const LONG style = GetWindowLongA(child, GWL_STYLE);
  if (!IsWindowVisible(child))
    return TRUE; // a box may keep the buttons it does not use, hidden
  if (lstrcmpiA(className, "Button") == 0)
    ++found->buttons;
  else if (lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON)
    found->icon = true;
  else if (text[0] != '\0')
    found->texts.push_back(text);
  return TRUE;
}

BoxContents ReadBox(HWND box) {
  BoxContents contents;
  EnumChildWindows(box, CollectBoxChild, reinterpret_cast<LPARAM>(&contents));
  return contents;
}

/// Runs `arguments`, answers the load-failure box and returns the run's result.
template <typename CommandLine>
WinResult RunThroughTheBox(const CommandLine &commandLine, const std::string &workingDirectory,
                           BoxContents *contents, const char *caption = "Velmira") {
  WinProcess process(commandLine, workingDirectory, false);
  HWND box = WaitForWindow(caption);
  EXPECT_NE(box, nullptr) << "no message box with the caption " << caption;
  if (box != nullptr) {
    *contents = ReadBox(box);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  }
  return process.Finish();
}

TEST_F(VelmiraExeTest, AMissingLibraryShowsTheBoxThenFails) {
  Install("");
  // The reason names the folders searched: the program's, then the system folder.
  char system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
  const std::string searched = "; looked in " + directory.path() + "\\ and " + system + "\\\r\n";
  for (const char *arguments : {"/get", "/?", ""}) {
    SCOPED_TRACE(arguments);
    BoxContents box;
    const WinResult result = RunThroughTheBox(CommandLine(arguments), "", &box);
    EXPECT_EQ(box.texts, std::vector<std::string>{"TALV.dll ERROR!"});
    EXPECT_EQ(box.buttons, 1);
    EXPECT_TRUE(box.icon);
    EXPECT_EQ(result.exitStatus, 1u);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_TRUE(result.standardError.starts_with("Velmira: TALV.dll: ")) << result.standardError;
    EXPECT_TRUE(result.standardError.ends_with(searched)) << result.standardError;
  }
}

TEST_F(VelmiraExeTest, NeverLoadsTheLibraryFromTheCurrentDirectory) {
  Install("");
  WinTemporaryDirectory workingDirectory;
  ASSERT_TRUE(CopyFileA(WindowsPath(RecorderLibrary()).c_str(),
                        (workingDirectory / "TALV.dll").c_str(), FALSE));
  BoxContents box;
  const WinResult result = RunThroughTheBox(CommandLine("/get"), workingDirectory.path(), &box);
  EXPECT_EQ(result.exitStatus, 1u);
  EXPECT_TRUE(Requests().empty());
}

// The TALV.dll beside the program takes the libraries it needs from the program's folder, as a
// maker's library expects, whether it imports them or loads them by name; never from the
// current directory.
TEST_F(VelmiraExeTest, TheLibrarysOwnDependenciesComeFromTheProgramsFolder) {
  constexpr char kNoRadio[] = "Cannot find Wireless device.\r\nCannot find Bluetooth device.\r\n";
  WinTemporaryDirectory workingDirectory;
  ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_HELPER_LIB).c_str(),
                        (workingDirectory / "talvdep.dll").c_str(), FALSE));
  Install(VELMIRA_LOADS_HELPER_LIB);
  EXPECT_EQ(WinProcess(CommandLine("/get"), workingDirectory.path(), false).Finish().standardOutput,
            kNoRadio)
      << "talvdep.dll was taken from the current directory";

  ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_HELPER_LIB).c_str(),
                        (directory / "talvdep.dll").c_str(), FALSE));
  for (const char *library : {VELMIRA_LOADS_HELPER_LIB, VELMIRA_IMPORTS_HELPER_LIB}) {
    Install(library);
    const WinResult result =
        WinProcess(CommandLine("/get"), workingDirectory.path(), false).Finish();
    EXPECT_EQ(result.standardOutput, kBothOn) << library;
    EXPECT_EQ(result.exitStatus, 0u) << library;
  }
}

// A TALV.dll that is there but imports a library that is not: the reason names the file and
// says that a library it needs is missing, not that the module was not found.
TEST_F(VelmiraExeTest, ALibraryWhoseDependencyIsMissingIsNamed) {
  Install(VELMIRA_IMPORTS_HELPER_LIB);
  BoxContents box;
  const WinResult result = RunThroughTheBox(CommandLine("/get"), "", &box);
  EXPECT_EQ(box.texts, std::vector<std::string>{"TALV.dll ERROR!"});
  EXPECT_EQ(result.exitStatus, 1u);
  EXPECT_EQ(result.standardError, "Velmira: TALV.dll: " + (directory / "TALV.dll") +
                                      " is there, but a library it needs is not\r\n");
}

// What stands where TALV.dll should be, and cannot be loaded: the reason names the path and says
// what is wrong with it, rather than the system's words for the code the loader gave.
TEST_F(VelmiraExeTest, AFailedLoadNamesThePathAndTheCause) {
  const std::string library = directory / "TALV.dll";
  struct Case {
    const char *name;
    std::function<void()> prepare;
    std::string reason;
  };
  // talvdep.dll built for the other bitness; none where no compiler for it was found.
  const std::string otherBitness = VELMIRA_OTHER_BITNESS_LIB;
  ASSERT_NE(otherBitness, "") << "configure found no compiler for the other bitness (mingw-w64)";
  const Case cases[] = {
      {"a folder of that name", [&] { ASSERT_TRUE(CreateDirectoryA(library.c_str(), nullptr)); },
       library + " is a folder, not a library"},
      {"a crash in its DllMain", [&] { Install(VELMIRA_INIT_CRASH_LIB); },
       library + " crashed while it was initialised (in its DllMain, or that of a library it "
                 "loads)"},
      {"a dependency of the other bitness",
       [&] {
         Install(VELMIRA_IMPORTS_HELPER_LIB);
         ASSERT_TRUE(CopyFileA(WindowsPath(otherBitness).c_str(),
                               (directory / "talvdep.dll").c_str(), FALSE));
       },
       library + " needs " + (directory / "talvdep.dll") + ", which is a " +
           (sizeof(void *) == 8 ? "32-bit" : "64-bit") + " library"},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    Install("");
    DeleteFileA(library.c_str());
    RemoveDirectoryA(library.c_str());
    DeleteFileA((directory / "talvdep.dll").c_str());
    test.prepare();
    BoxContents box;
    const WinResult result = RunThroughTheBox(CommandLine("/get"), "", &box);
    EXPECT_EQ(box.texts, std::vector<std::string>{"TALV.dll ERROR!"});
    EXPECT_EQ(result.exitStatus, 1u);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "Velmira: TALV.dll: " + test.reason + "\r\n");
  }
  RemoveDirectoryA(library.c_str());
}

// A TALV.dll that anybody but SYSTEM, the Administrators, TrustedInstaller and the user may
// change, or in a folder where anybody else may add or delete files, is a library that does not
// load: the line says who may change what, the box shows, and nothing reaches the library. Under
// Wine the DACL set becomes the mode (Everyone's write: others' write, as mode 777 gives).
TEST_F(VelmiraExeTest, ALibraryThatOthersMayChangeIsRefused) {
  constexpr wchar_t kOwn[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;USER)";
  constexpr wchar_t kEverybodys[] = L"D:P(A;;FA;;;SY)(A;;FA;;;USER)(A;;FA;;;WD)";
  const std::string library = directory / "TALV.dll", beside = directory / "talvdep.dll";
  // For a file, the fix begins with the file's own permissions.
  const std::string kFileFix = "; take their right to change the file away (its Properties, "
                               "Security), or ";
  const struct {
    const char *name;
    const wchar_t *folderDacl, *libraryDacl, *besideDacl;
    std::string refusal; // empty: the library answers
  } cases[] = {
      {"a folder of the user's", kOwn, kOwn, kOwn, ""},
      {"a folder that everybody may change", kEverybodys, kOwn, kOwn,
       "Everyone may change " + directory.path() + "; "},
      {"a library that everybody may change", kOwn, kEverybodys, kOwn,
       "Everyone may change " + library + kFileFix},
      // A library beside it, which it may import or load by name.
      {"a library beside it that everybody may change", kOwn, kOwn, kEverybodys,
       "Everyone may change " + beside + kFileFix},
  };
  Install(RecorderLibrary());
  ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_HELPER_LIB).c_str(), beside.c_str(), FALSE));
  for (const auto &test : cases) {
    SCOPED_TRACE(test.name);
    DeleteFileA((directory / "requests.log").c_str());
    ASSERT_EQ(SetPermissions(directory.path(), test.folderDacl), 0u);
    ASSERT_EQ(SetPermissions(library, test.libraryDacl), 0u);
    ASSERT_EQ(SetPermissions(beside, test.besideDacl), 0u);
    if (test.refusal.empty()) {
      const WinResult result = Run("/get");
      EXPECT_EQ(result.standardOutput, kBothOn);
      EXPECT_EQ(result.standardError, "");
      EXPECT_EQ(result.exitStatus, 0u);
      EXPECT_EQ(Requests(), std::vector<std::string>{kRead});
      continue;
    }
    BoxContents box;
    const WinResult result = RunThroughTheBox(CommandLine("/get"), "", &box);
    EXPECT_EQ(box.texts, std::vector<std::string>{"TALV.dll ERROR!"});
    EXPECT_EQ(result.exitStatus, 1u);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "Velmira: TALV.dll: " + test.refusal +
                                        "install into a folder only administrators can change, "
                                        "such as C:\\Program Files\\Velmira\r\n");
    EXPECT_TRUE(Requests().empty()) << "a request reached the library";
  }
  ASSERT_EQ(SetPermissions(directory.path(), kOwn), 0u);
}

TEST_F(VelmiraExeTest, ALibraryWithoutTheEntryPointShowsTheBox) {
  Install(VELMIRA_NO_ENTRY_LIB);
  BoxContents box;
  const WinResult result = RunThroughTheBox(CommandLine("/set=11"), "", &box);
  EXPECT_EQ(box.texts, std::vector<std::string>{"TALV.dll ERROR!"});
  EXPECT_EQ(result.exitStatus, 1u);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_NE(result.standardError.find("TALVEvaluate"), std::string::npos) << result.standardError;
}

// The caption is the program's own file name, found by characters: under code page 932 the
// second byte of the first character of "表示" is the byte of a backslash.
TEST_F(VelmiraExeTest, TheBoxIsCaptionedByTheProgramsOwnNameInCodePage932) {
  if (GetACP() != 932) {
    if (GetEnvironmentVariableA("VELMIRA_TEST_CODE_PAGE_932", nullptr, 0) > 0)
      FAIL() << "this run was to use code page 932, but the system uses " << GetACP();
    GTEST_SKIP() << "needs code page 932 (under Wine: LANG=ja_JP.UTF-8); this system uses "
                 << GetACP();
  }
  const std::wstring name = L"\u8868\u793a";
  const std::wstring program = Widen(directory.path()) + L"\\" + name + L".exe";
  ASSERT_TRUE(CopyFileW(Widen(WindowsPath(VELMIRA_EXE)).c_str(), program.c_str(), FALSE));
  char caption[16] = {};
  WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, caption, sizeof caption, nullptr, nullptr);
  ASSERT_EQ(caption[1], '\\');
  BoxContents box;
  const WinResult result = RunThroughTheBox(L"\"" + program + L"\" /get", "", &box, caption);
  EXPECT_EQ(box.texts, std::vector<std::string>{"TALV.dll ERROR!"});
  EXPECT_EQ(result.exitStatus, 1u);
}

bool StationIsVisible(HWINSTA station) {
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  return GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

/// A window station of the test's own, with a desktop, that no screen shows: what a service, or
/// a task that runs whether or not a user is logged on, gets.
class HiddenStation {
public:
  HiddenStation() {
    const HWINSTA original = GetProcessWindowStation();
    m_station = CreateWindowStationW(kName, 0, WINSTA_ALL_ACCESS, nullptr);
    if (m_station == nullptr || !SetProcessWindowStation(m_station))
      return;
    m_desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    SetProcessWindowStation(original);
  }
  ~HiddenStation() {
    if (m_desktop != nullptr)
      CloseDesktop(m_desktop);
    if (m_station != nullptr)
      CloseWindowStation(m_station);
  }
  HiddenStation(const HiddenStation &) = delete;
  HiddenStation &operator=(const HiddenStation &) = delete;

  bool Ready() const { return m_desktop != nullptr && !StationIsVisible(m_station); }
  std::wstring Desktop() const { return std::wstring(kName) + L"\\Default"; }

private:
  static constexpr wchar_t kName[] = L"VelmiraHiddenStation";
  HWINSTA m_station = nullptr;
  HDESK m_desktop = nullptr;
};

// Nobody could close a box there: the run ends at once, the reason and the box's text on a
// redirected standard error.
TEST_F(VelmiraExeTest, AMissingLibraryOnAStationNobodySeesEndsAtOnce) {
  Install("");
  HiddenStation station;
  ASSERT_TRUE(station.Ready()) << "no hidden window station: error " << GetLastError();
  for (const char *arguments : {"/get", "/?"}) {
    SCOPED_TRACE(arguments);
    WinStartOptions options;
    options.desktop = station.Desktop();
    options.standardErrorFile = directory / "error.txt";
    WinProcess process(CommandLine(arguments), options);
    ASSERT_TRUE(process.Ends(Scaled(15000))) << "the run waited on a station that nobody sees";
    const WinResult result = process.Finish();
    EXPECT_EQ(result.exitStatus, 1u);
    EXPECT_EQ(result.standardOutput, "");
    const std::string error = ReadWholeFile(directory / "error.txt");
    EXPECT_TRUE(error.starts_with("Velmira: TALV.dll")) << error;
    EXPECT_TRUE(error.ends_with("\r\nVelmira: TALV.dll ERROR!\r\n")) << error;
  }
}

// A crash inside the library where nobody could close the system's crash dialog: the run ends
// at once with the exception's code, and says which request crashed.
TEST_F(VelmiraExeTest, ACrashInTheLibraryOnAStationNobodySeesEndsAtOnceAndSaysWhere) {
  Install(VELMIRA_RECORDER_LIB); // the project's recorder, which crashes when asked to
  HiddenStation station;
  ASSERT_TRUE(station.Ready()) << "no hidden window station: error " << GetLastError();
  SetEnvironmentVariableA("TALV_RECORDER_CRASH", "1");
  WinStartOptions options;
  options.desktop = station.Desktop();
  options.standardErrorFile = directory / "error.txt";
  WinProcess process(CommandLine("/set=10"), options);
  const bool ended = process.Ends(Scaled(15000));
  SetEnvironmentVariableA("TALV_RECORDER_CRASH", nullptr);
  ASSERT_TRUE(ended) << "the run waited at a crash dialog on a station that nobody sees";
  const WinResult result = process.Finish();
  EXPECT_EQ(result.exitStatus, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(ReadWholeFile(directory / "error.txt"),
            "Velmira: TALV.dll crashed in the write request bb1f: exception 0xc0000005\r\n");
  EXPECT_EQ(Requests().size(), 3u);
}

/// The debugger that the system starts at a crash that nothing handles (AeDebug), if any.
std::string SystemDebugger() {
  char debugger[512] = {};
  DWORD size = sizeof debugger;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug",
                   "Debugger", RRF_RT_REG_SZ, nullptr, debugger, &size) != ERROR_SUCCESS)
    return "";
  return debugger;
}

// A crash inside the library where a person sees the screen and the system has a debugger to
// start (Wine's default, winedbg --auto, prints a register dump on standard output and ends the
// process with status 0): the run still ends at once with the exception's code, its one line on
// standard error and nothing on standard output.
TEST_F(VelmiraExeTest, ACrashInTheLibraryEndsTheRunWhateverDebuggerTheSystemHas) {
  ASSERT_TRUE(StationIsVisible(GetProcessWindowStation()))
      << "this test is for a station that a screen shows";
  const std::string debugger = SystemDebugger();
  ASSERT_NE(debugger, "") << "no system debugger (AeDebug) configured, as Wine's prefix has one";
  SCOPED_TRACE("the system's debugger: " + debugger);
  Install(VELMIRA_RECORDER_LIB);
  SetEnvironmentVariableA("TALV_RECORDER_CRASH", "1");
  const WinResult result = Run("/set=10");
  SetEnvironmentVariableA("TALV_RECORDER_CRASH", nullptr);
  EXPECT_EQ(result.exitStatus, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            "Velmira: TALV.dll crashed in the write request bb1f: exception 0xc0000005\r\n");
  EXPECT_EQ(Requests().size(), 3u);
}

/// A run of /set=11 at a console of its own, whose writes wait in the library for `delay`
/// milliseconds (scaled), once its first write has reached the library.
class InterruptedSwitchTest : public RecorderTest {
protected:
  void TearDown() override { SetEnvironmentVariableA("TALV_RECORDER_WRITE_DELAY_MS", nullptr); }

  std::unique_ptr<WinProcess> StartSwitch(int delay) {
    SetEnvironmentVariableA("TALV_RECORDER_WRITE_DELAY_MS", ScaledText(delay).c_str());
    WinStartOptions options;
    options.creationFlags = CREATE_NEW_CONSOLE;
    options.standardErrorFile = directory / "error.txt";
    auto process = std::make_unique<WinProcess>(CommandLine("/set=11"), options);
    for (int waited = 0; waited < Scaled(15000) && Requests().size() < 3; waited += 50)
      Sleep(50);
    EXPECT_EQ(Requests().size(), 3u) << "the first write never reached the library";
    return process;
  }

  /// Presses Ctrl+C at the process's own console, as a user at it would. The test, attached to
  /// that console for the moment, may get the event too, on a thread of its own, and at any time
  /// later on a busy machine: its handler stays until the event has come, so that a late one
  /// cannot end the test.
  static bool Break(const WinProcess &process) {
    FreeConsole();
    s_breakSeen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(NoteBreak, TRUE);
    const bool sent = AttachConsole(process.Id()) && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    const DWORD cause = GetLastError();
    const bool seen = sent && WaitForSingleObject(s_breakSeen, 100) == WAIT_OBJECT_0;
    FreeConsole();
    if (seen || !sent)
      SetConsoleCtrlHandler(NoteBreak, FALSE);
    SetLastError(cause);
    return sent;
  }

private:
  static BOOL WINAPI NoteBreak(DWORD) {
    SetEvent(s_breakSeen);
    return TRUE;
  }

  static inline HANDLE s_breakSeen = nullptr;
};

TEST_F(InterruptedSwitchTest, CtrlCWaitsForTheSwitchAndTheLines) {
  const auto process = StartSwitch(1000);
  if (!Break(*process))
    GTEST_SKIP() << "no console to press Ctrl+C at: error " << GetLastError();
  const WinResult result = process->Finish();
  EXPECT_EQ(result.exitStatus, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_EQ(result.standardOutput, kBothEnabled);
  EXPECT_EQ(Requests().size(), 5u);
}

TEST_F(InterruptedSwitchTest, ASecondCtrlCEndsTheRunAtOnce) {
  const auto process = StartSwitch(20000);
  if (!Break(*process))
    GTEST_SKIP() << "no console to press Ctrl+C at: error " << GetLastError();
  EXPECT_FALSE(process->Ends(500)) << "the first Ctrl+C was not held";
  ASSERT_TRUE(Break(*process)) << "error " << GetLastError();
  EXPECT_TRUE(process->Ends(Scaled(3000))) << "the second Ctrl+C waited for the library";
  const WinResult result = process->Finish();
  EXPECT_EQ(result.exitStatus, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(ReadWholeFile(directory / "error.txt"),
            "Velmira: interrupted again while a switch was held: ending at once; a radio may be "
            "left unswitched and the companion untold\r\n");
  EXPECT_EQ(Requests().size(), 3u);
}

// Where somebody can see it, the box comes, and the reason is already in a redirected
// standard error while it waits: a run killed at the box has said why.
TEST_F(VelmiraExeTest, TheReasonIsWrittenBeforeTheBoxShows) {
  ASSERT_TRUE(StationIsVisible(GetProcessWindowStation()));
  Install("");
  WinStartOptions options;
  options.standardErrorFile = directory / "error.txt";
  WinProcess process(CommandLine("/get"), options);
  ASSERT_NE(WaitForWindow("Velmira"), nullptr);
  const std::string error = ReadWholeFile(directory / "error.txt");
  EXPECT_TRUE(error.starts_with("Velmira: TALV.dll: ")) << error;
  EXPECT_TRUE(error.ends_with("\r\n")) << error;
  EXPECT_EQ(error.find("ERROR!"), std::string::npos) << "the box says that: " << error;
} // the process, still at its box, ends with the test

// A reader that has gone is named as such, in the system's words, not as the C run time's
// "Invalid argument".
TEST_F(RecorderTest, AClosedPipeIsReportedInTheSystemsWords) {
  WinStartOptions options;
  options.standardOutputReaderGone = true;
  const WinResult result = WinProcess(CommandLine("/get"), options).Finish();
  EXPECT_EQ(result.exitStatus, 1u);
  EXPECT_TRUE(result.standardError.starts_with("Velmira: cannot write standard output: "))
      << result.standardError;
  EXPECT_EQ(result.standardError.find("Invalid argument"), std::string::npos)
      << result.standardError;
  std::string lower = result.standardError;
  CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size()));
  EXPECT_NE(lower.find("pipe"), std::string::npos) << result.standardError;
}

/// A window of the class "VelmiraClass": top-level, or the child of a window of another class.
class CompanionWindow {
public:
  explicit CompanionWindow(bool topLevel) {
    Register("VelmiraClass");
    Register("VelmiraTestParent");
    if (!topLevel)
      m_parent = CreateWindowExA(0, "VelmiraTestParent", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    m_window = CreateWindowExA(0, "VelmiraClass", "", topLevel ? WS_OVERLAPPEDWINDOW : WS_CHILD, 0,
                               0, 50, 50, m_parent, nullptr, GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(m_window, nullptr);
  }
  ~CompanionWindow() {
    DestroyWindow(m_window);
    if (m_parent != nullptr)
      DestroyWindow(m_parent);
  }

private:
  static void Register(const char *name) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = name;
    RegisterClassA(&windowClass); // fails harmlessly when registered already
  }
  HWND m_parent = nullptr;
  HWND m_window = nullptr;
};

class CompanionTest : public RecorderTest {};

// The companion is woken once, as soon as both radios are switched; the lines follow.
TEST_F(CompanionTest, AWaitingCompanionWakesOnce) {
  CompanionWindow window(true);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, kEventName);
  ASSERT_NE(event, nullptr);

  WinProcess process(CommandLine("/set=11"), "", false);
  const DWORD waited = WaitForSingleObject(event, Scaled(10000));
  const std::size_t requestsAtWake = Requests().size();
  const WinResult result = process.Finish();

  EXPECT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(requestsAtWake, 5u);
  EXPECT_EQ(result.standardOutput, kBothEnabled);
  EXPECT_EQ(result.exitStatus, 0u);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "woken twice";
  CloseHandle(event);
}

// Standard output on a pipe that is full and never read: the switch and the companion come
// first, and only the lines wait, so a run ended while it waits (as taskkill /f or the end of a
// job's process tree ends it) has switched both radios and told the companion.
TEST_F(CompanionTest, AFullPipeNeverReadHoldsNeitherTheSwitchNorTheCompanion) {
  CompanionWindow window(true);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, kEventName);
  ASSERT_NE(event, nullptr);
  WinStartOptions options;
  options.standardOutputFull = true;
  options.standardErrorFile = directory / "error.txt";
  WinProcess process(CommandLine("/set=11"), options);
  EXPECT_EQ(WaitForSingleObject(event, Scaled(10000)), WAIT_OBJECT_0) << "the companion waited";
  EXPECT_EQ(Requests().size(), 5u);
  EXPECT_FALSE(process.Ends(1000)) << "the output pipe was not full";
  process.Kill(1);
  EXPECT_TRUE(process.Ends(Scaled(5000)));
  EXPECT_EQ(Requests().size(), 5u);
  CloseHandle(event);
}

TEST_F(CompanionTest, AManualResetEventStaysSignalled) {
  CompanionWindow window(true);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, kEventName);
  ASSERT_EQ(Run("/set=00").exitStatus, 0u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST_F(CompanionTest, TheEventThatVelmiraCreatedEndsWithIt) {
  CompanionWindow window(true);
  ASSERT_EQ(Run("/set=11").exitStatus, 0u);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, kEventName), nullptr);
}

TEST_F(CompanionTest, ANameHeldByAMutexFailsAfterTheWrites) {
  CompanionWindow window(true);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kEventName);
  const WinResult result = Run("/set=11");
  CloseHandle(mutex);
  EXPECT_EQ(result.standardOutput, kBothEnabled);
  EXPECT_EQ(result.standardError, "Velmira: cannot create or open the event VelmiraNotifyEvent: "
                                  "the name is held by an object of another kind\r\n");
  EXPECT_EQ(result.exitStatus, 1u);
  EXPECT_EQ(Requests().size(), 5u);
}

TEST_F(CompanionTest, OnlySwitchingWithATopLevelWindowSignals) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, kEventName);
  {
    CompanionWindow window(true);
    for (const char *arguments : {"/get", "/?", "/skip", ""})
      ASSERT_EQ(Run(arguments).exitStatus, 0u);
  }
  {
    CompanionWindow child(false);
    ASSERT_EQ(Run("/set=11").exitStatus, 0u);
  }
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

// A companion may grant others no more than the right to signal its event.
TEST_F(CompanionTest, AnEventThatOnlyLetsOthersSignalItIsSignalled) {
  CompanionWindow window(true);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Everyone: EVENT_MODIFY_STATE and SYNCHRONIZE, nothing else.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:(A;;0x00100002;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  HANDLE event = CreateEventA(&attributes, FALSE, FALSE, kEventName);
  LocalFree(descriptor);
  ASSERT_NE(event, nullptr);

  const WinResult result = Run("/set=11");
  EXPECT_EQ(result.standardOutput, kBothEnabled);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

// The simulator, as users of the Windows build try it out.
class SimulatorExeTest : public VelmiraExeTest {
protected:
  void SetUp() override {
    VelmiraExeTest::SetUp();
    Install(VELMIRA_SIM_LIB);
    SetEnvironmentVariableA("TALV_SIM_STATE", State().c_str());
  }
  void TearDown() override { SetEnvironmentVariableA("TALV_SIM_STATE", nullptr); }
  std::string State() const { return directory / "state.txt"; }
  void WriteState(const char *text) const {
    HANDLE file =
        CreateFileA(State().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
  }
};

TEST_F(SimulatorExeTest, ReadsAStateThatNotepadOrEchoWrote) {
  for (const char *text : {"0c\r\n", "0c \r\n", " 0c\r\n\r\n"}) {
    WriteState(text);
    const WinResult result = Run("/get");
    EXPECT_EQ(result.standardOutput,
              "Kill Switch turns off.\r\nYou need to turn Kill Switch on.\r\n")
        << testing::PrintToString(text);
    EXPECT_EQ(result.exitStatus, 0u);
  }
}

TEST_F(SimulatorExeTest, ALockHeldTooLongIsARefusalNotAHang) {
  WriteState("1f\r\n");
  HANDLE holder = CreateFileA(State().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  OVERLAPPED whole = {};
  ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
  const DWORD start = GetTickCount();
  const WinResult result = Run("/get");
  const DWORD waited = GetTickCount() - start;
  CloseHandle(holder);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_NE(result.standardError.find("another process has held it locked for too long"),
            std::string::npos)
      << result.standardError;
  EXPECT_EQ(result.exitStatus, 1u);
  EXPECT_LT(waited, 15000u);
}

} // namespace
