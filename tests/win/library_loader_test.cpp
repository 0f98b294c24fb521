// How Velmira.exe finds TALV.dll, with the loader's calls played by the test: a current loader,
// Windows XP's (no search flags) and Vista's or 7's without the loader update (the flags
// refused with ERROR_INVALID_PARAMETER).
#include "platform/dynamic_library_win.h"
#include "talv/hardware_request.h"
#include "tests/win/win_process.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

struct Call {
  std::wstring fileName;
  DWORD flags;
};

// The played loader's state: plain functions cannot capture.
bool g_flagsKnown = true;
bool g_flagsRefused = false;
std::wstring g_programFolder, g_systemFolder;
std::wstring g_programName = L"Velmira.exe";
std::vector<Call> g_calls;

bool FlagsKnown() { return g_flagsKnown; }

HMODULE WINAPI PlayedLoadLibraryEx(LPCWSTR fileName, HANDLE reserved, DWORD flags) {
  g_calls.push_back({fileName, flags});
  if ((flags & kSearchFlags) != 0 && (!g_flagsKnown || g_flagsRefused)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((flags & kSearchFlags) != 0) {
    // What the flags mean for a library loaded by its full path: its own dependencies come from
    // the folder it lies in and the system folder.
    return LoadLibraryExW(fileName, reserved,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  return LoadLibraryExW(fileName, reserved, flags);
}

DWORD WINAPI PlayedModuleFileName(HMODULE, LPWSTR path, DWORD size) {
  const std::wstring program = g_programFolder + L"\\" + g_programName;
  lstrcpynW(path, program.c_str(), static_cast<int>(size));
  return static_cast<DWORD>(program.size());
}

UINT WINAPI PlayedSystemDirectory(LPWSTR path, UINT size) {
  lstrcpynW(path, g_systemFolder.c_str(), static_cast<int>(size));
  return static_cast<UINT>(g_systemFolder.size());
}

constexpr platform::LibraryLoader kPlayedLoader = {FlagsKnown, PlayedLoadLibraryEx,
                                                   PlayedModuleFileName, PlayedSystemDirectory};

enum class Loader { Current, WindowsXp, WithoutUpdate };
enum class Place { ProgramFolder, SystemFolder, CurrentDirectoryOnly };

struct LoaderCase {
  const char *name;
  Loader loader;
  Place library;
};

class LibraryLoaderTest : public testing::TestWithParam<LoaderCase> {
protected:
  void SetUp() override {
    g_flagsKnown = GetParam().loader != Loader::WindowsXp;
    g_flagsRefused = GetParam().loader == Loader::WithoutUpdate;
    g_programFolder = Widen(program.path());
    g_systemFolder = Widen(system.path());
    g_programName = L"Velmira.exe";
    g_calls.clear();
    GetCurrentDirectoryA(sizeof m_savedDirectory, m_savedDirectory);
    SetCurrentDirectoryA(current.path().c_str());
  }
  void TearDown() override { SetCurrentDirectoryA(m_savedDirectory); }

  /// Puts the recording library as TALV.dll into `folder`; returns its path.
  static std::string Plant(const WinTemporaryDirectory &folder) {
    const std::string path = folder / "TALV.dll";
    EXPECT_TRUE(CopyFileA(WindowsPath(VELMIRA_RECORDER_LIB).c_str(), path.c_str(), FALSE));
    return path;
  }

  WinTemporaryDirectory program, system, current;

private:
  char m_savedDirectory[MAX_PATH] = {};
};

TEST_P(LibraryLoaderTest, LoadsFromTheTrustedFoldersOnly) {
  std::string expected;
  switch (GetParam().library) {
  case Place::ProgramFolder:
    expected = Plant(program);
    Plant(system);
    break;
  case Place::SystemFolder:
    expected = Plant(system);
    break;
  case Place::CurrentDirectoryOnly:
    Plant(current);
    break;
  }
  std::string error;
  HMODULE module = platform::LoadTrustedLibrary(kPlayedLoader, L"TALV.dll", &error);

  if (expected.empty()) {
    EXPECT_EQ(module, nullptr);
    EXPECT_NE(error.find("TALV.dll: "), std::string::npos) << error;
  } else {
    ASSERT_NE(module, nullptr) << error;
    char loaded[MAX_PATH] = {};
    GetModuleFileNameA(module, loaded, sizeof loaded);
    EXPECT_EQ(lstrcmpiA(loaded, expected.c_str()), 0) << loaded;
    FreeLibrary(module);
  }
  for (const Call &call : g_calls) {
    if (GetParam().loader == Loader::WindowsXp) {
      EXPECT_EQ(call.flags & kSearchFlags, 0u) << "Windows XP does not know the search flags";
    }
    EXPECT_TRUE(call.fileName.size() > 2 && call.fileName[1] == ':')
        << "loaded by a path that is not full: " << call.fileName;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loaders, LibraryLoaderTest,
    testing::Values(
        LoaderCase{"CurrentFromProgramFolder", Loader::Current, Place::ProgramFolder},
        LoaderCase{"CurrentFromSystemFolder", Loader::Current, Place::SystemFolder},
        LoaderCase{"CurrentNeverCurrentDirectory", Loader::Current, Place::CurrentDirectoryOnly},
        LoaderCase{"XpFromProgramFolder", Loader::WindowsXp, Place::ProgramFolder},
        LoaderCase{"XpFromSystemFolder", Loader::WindowsXp, Place::SystemFolder},
        LoaderCase{"XpNeverCurrentDirectory", Loader::WindowsXp, Place::CurrentDirectoryOnly},
        LoaderCase{"NoUpdateFromProgramFolder", Loader::WithoutUpdate, Place::ProgramFolder},
        LoaderCase{"NoUpdateFromSystemFolder", Loader::WithoutUpdate, Place::SystemFolder},
        LoaderCase{"NoUpdateNeverCurrentDirectory", Loader::WithoutUpdate,
                   Place::CurrentDirectoryOnly}),
    [](const auto &info) { return std::string(info.param.name); });

// Whose TALV.dll is loaded: none that anybody but SYSTEM, the Administrators, TrustedInstaller
// and the user may change, nor one from a folder where anybody else may add or delete files;
// refused before the loader is asked. A folder that does not hold it is passed over, whoever may
// change it: the search order stays. Under Wine a DACL becomes the file's mode (Everyone's rights
// its rights for others) and is read back from it, so Everyone is the one holder these cases can
// name; the unit tests take the ACEs through the rule's other cases.
struct TrustCase {
  const char *name;
  const wchar_t *folderDacl; // the program folder's, or null to leave it as made
  const wchar_t *fileDacl;   // the library's there, or null; without either, it has none
  const wchar_t *besideDacl; // talvdep.dll's in the program folder, or null: none there
  bool inProgramFolder;      // else only in the system folder
  std::string refusal;       // the line, with PROGRAM for the program folder; empty: loaded
};

void PrintTo(const TrustCase &c, std::ostream *os) { *os << c.name; }

constexpr wchar_t kOwn[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;USER)";
constexpr wchar_t kEverybodysFile[] = L"D:P(A;;FA;;;SY)(A;;FA;;;USER)(A;;FRFW;;;WD)";
constexpr char kFix[] =
    "; install into a folder only administrators can change, such as C:\\Program Files\\Velmira";
constexpr char kFileFix[] = "; take their right to change the file away (its Properties, "
                            "Security), or install into a folder only administrators can change, "
                            "such as C:\\Program Files\\Velmira";

/// Plays today's loader, with Velmira.exe in `program` and the system folder `system`.
void PlayTodaysLoader(const WinTemporaryDirectory &program, const WinTemporaryDirectory &system) {
  g_flagsKnown = true;
  g_flagsRefused = false;
  g_programFolder = Widen(program.path());
  g_systemFolder = Widen(system.path());
  g_programName = L"Velmira.exe";
  g_calls.clear();
}

class LibraryTrustTest : public testing::TestWithParam<TrustCase> {};

TEST_P(LibraryTrustTest, LoadsOnlyWhatNobodyElseMayChange) {
  const TrustCase &c = GetParam();
  WinTemporaryDirectory program, system;
  PlayTodaysLoader(program, system);
  const std::string library = (c.inProgramFolder ? program : system) / "TALV.dll";
  ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_RECORDER_LIB).c_str(), library.c_str(), FALSE));
  if (c.fileDacl != nullptr) {
    ASSERT_EQ(SetPermissions(library, c.fileDacl), 0u);
  }
  if (c.besideDacl != nullptr) {
    const std::string beside = program / "talvdep.dll";
    ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_HELPER_LIB).c_str(), beside.c_str(), FALSE));
    ASSERT_EQ(SetPermissions(beside, c.besideDacl), 0u);
  }
  if (c.folderDacl != nullptr) {
    ASSERT_EQ(SetPermissions(program.path(), c.folderDacl), 0u);
  }

  std::string error;
  HMODULE module = platform::LoadTrustedLibrary(kPlayedLoader, L"TALV.dll", &error);
  if (c.refusal.empty()) {
    ASSERT_NE(module, nullptr) << error;
    char loaded[MAX_PATH] = {};
    GetModuleFileNameA(module, loaded, sizeof loaded);
    EXPECT_EQ(lstrcmpiA(loaded, library.c_str()), 0) << loaded;
    FreeLibrary(module);
  } else {
    EXPECT_EQ(module, nullptr);
    std::string expected = c.refusal;
    expected.replace(expected.find("PROGRAM"), 7, program.path());
    EXPECT_EQ(error, expected);
    EXPECT_TRUE(g_calls.empty()) << "the loader was asked for it";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryTrustTest,
    testing::Values(
        TrustCase{"AFolderOfTheUsersOwn", kOwn, kOwn, nullptr, true, ""},
        TrustCase{"AFolderEverybodyMayAddTo",
                  L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;USER)(A;;0x1200ab;;;WD)", nullptr, nullptr,
                  true, std::string("TALV.dll: Everyone may change PROGRAM") + kFix},
        TrustCase{"ALibraryEverybodyMayWrite", kOwn, kEverybodysFile, nullptr, true,
                  std::string("TALV.dll: Everyone may change PROGRAM\\TALV.dll") + kFileFix},
        TrustCase{"AFolderWithoutTheLibraryIsPassedOver",
                  L"D:P(A;;FA;;;SY)(A;;FA;;;USER)(A;;FA;;;WD)", nullptr, nullptr, false, ""},
        // What the library imports from its folder, or loads by name, would come from there.
        TrustCase{"ALibraryBesideItOfTheUsersOwn", kOwn, kOwn, kOwn, true, ""},
        TrustCase{"ALibraryBesideItEverybodyMayWrite", kOwn, kOwn, kEverybodysFile, true,
                  std::string("TALV.dll: Everyone may change PROGRAM\\talvdep.dll") + kFileFix},
        // The program's folder comes first in a library's own search, wherever it lies.
        TrustCase{"ALibraryInTheProgramFolderEverybodyMayWrite", kOwn, nullptr, kEverybodysFile,
                  false,
                  std::string("TALV.dll: Everyone may change PROGRAM\\talvdep.dll") + kFileFix}),
    [](const auto &info) { return std::string(info.param.name); });

// A library that TALV.dll imports from its folder, which Everyone may change, never runs: the
// refusal names it, and neither it nor TALV.dll is loaded.
TEST(LibraryTrustImportTest, AnImportOthersMayChangeIsNeverLoaded) {
  WinTemporaryDirectory program, system;
  PlayTodaysLoader(program, system);
  ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_IMPORTS_HELPER_LIB).c_str(),
                        (program / "TALV.dll").c_str(), FALSE));
  const std::string helper = program / "talvdep.dll";
  ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_HELPER_LIB).c_str(), helper.c_str(), FALSE));
  ASSERT_EQ(SetPermissions(helper, kEverybodysFile), 0u);
  std::string error;
  EXPECT_EQ(platform::LoadTrustedLibrary(kPlayedLoader, L"TALV.dll", &error), nullptr);
  EXPECT_EQ(error, "TALV.dll: Everyone may change " + helper + kFileFix);
  EXPECT_TRUE(g_calls.empty()) << "the loader was asked for it";
  EXPECT_EQ(GetModuleHandleW(L"talvdep.dll"), nullptr);
}

TEST(LibraryLoadFailureTest, NamesTheFileThatCannotBeLoaded) {
  // Not a program at all: the system's text has an insert for the file.
  WinTemporaryDirectory program, system;
  const std::string path = program / "TALV.dll";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "not a library", 13, &written, nullptr);
  CloseHandle(file);
  g_programFolder = Widen(program.path());
  g_systemFolder = Widen(system.path());
  g_programName = L"Velmira.exe";
  for (bool flagsKnown : {true, false}) {
    g_flagsKnown = flagsKnown;
    g_flagsRefused = false;
    std::string error;
    EXPECT_EQ(platform::LoadTrustedLibrary(kPlayedLoader, L"TALV.dll", &error), nullptr);
    EXPECT_EQ(error.find("%1"), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

// The library's path is built in UTF-16 on every path: in the ANSI code page a folder's name
// can turn into a look-alike folder's (best fit), into question marks, or end early where a
// double-byte character's second byte is a backslash (code page 932).
struct WidePathCase {
  const char *name;
  const wchar_t *folder;      // the program's folder, in the temporary one
  const wchar_t *program;     // the program's file name
  const wchar_t *decoy;       // a TALV.dll that must not be loaded, or null
  const wchar_t *decoyFolder; // where the decoy lies, in the temporary one ("": beside)
};

void PrintTo(const WidePathCase &c, std::ostream *os) { *os << c.name; }

bool CopyToWide(const std::string &from, const std::wstring &to) {
  return CopyFileW(Widen(WindowsPath(from)).c_str(), to.c_str(), FALSE) != 0;
}

class WideLibraryPathTest : public testing::TestWithParam<std::tuple<WidePathCase, Loader>> {};

TEST_P(WideLibraryPathTest, LoadsFromTheProgramsOwnFolder) {
  const auto &[c, loader] = GetParam();
  WinTemporaryDirectory root, system;
  const std::wstring base = Widen(root.path()) + L"\\";
  const std::wstring folder = base + c.folder;
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring expected = folder + L"\\TALV.dll";
  ASSERT_TRUE(CopyToWide(VELMIRA_RECORDER_LIB, expected));
  if (c.decoy != nullptr) {
    const std::wstring decoyFolder = *c.decoyFolder ? base + c.decoyFolder : folder;
    if (*c.decoyFolder) {
      ASSERT_TRUE(CreateDirectoryW(decoyFolder.c_str(), nullptr));
    }
    ASSERT_TRUE(CopyToWide(VELMIRA_NO_ENTRY_LIB, decoyFolder + L"\\" + c.decoy));
  }
  g_flagsKnown = loader != Loader::WindowsXp;
  g_flagsRefused = loader == Loader::WithoutUpdate;
  g_programFolder = folder;
  g_systemFolder = Widen(system.path());
  g_programName = c.program;

  std::string error;
  HMODULE module = platform::LoadTrustedLibrary(kPlayedLoader, L"TALV.dll", &error);
  ASSERT_NE(module, nullptr) << error;
  wchar_t loaded[MAX_PATH] = {};
  GetModuleFileNameW(module, loaded, MAX_PATH);
  EXPECT_EQ(lstrcmpiW(loaded, expected.c_str()), 0) << "code page " << GetACP();
  EXPECT_NE(GetProcAddress(module, "TALVEvaluate"), nullptr) << "the decoy was loaded";
  FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WideLibraryPathTest,
    testing::Combine(
        testing::Values(
            // Code page 1252 writes Łódź as Lódz: a folder any user may make beside it.
            WidePathCase{"BestFitLookAlike", L"\u0141\u00f3d\u017a", L"Velmira.exe", L"TALV.dll",
                         L"L\u00f3dz"},
            // Full-width x is x in the best fit of code page 1252 and 932.
            WidePathCase{"FullWidthLookAlike", L"Tool\uff58", L"Velmira.exe", L"TALV.dll",
                         L"Toolx"},
            // No character of it in code page 1252: "?????".
            WidePathCase{"OutsideTheCodePage", L"\u03a9\u03bc\u03ad\u03b3\u03b1", L"Velmira.exe",
                         nullptr, L""},
            // 表 is 95 5C in code page 932: its second byte is a backslash.
            WidePathCase{"TrailByteBackslash", L"Tools", L"Velmira\u8868.exe",
                         L"Velmira\u8868TALV.dll", L""}),
        testing::Values(Loader::Current, Loader::WindowsXp, Loader::WithoutUpdate)),
    [](const auto &info) {
      const Loader loader = std::get<1>(info.param);
      return std::string(std::get<0>(info.param).name) + (loader == Loader::Current ? "Current"
                                                          : loader == Loader::WindowsXp
                                                              ? "Xp"
                                                              : "NoUpdate");
    });

// A TALV.dll's own dependencies never come from the current directory, whether it imports them
// or loads them by name at run time, on every loader.
class LibraryDependencyTest : public testing::TestWithParam<Loader> {
protected:
  void SetUp() override {
    platform::RestrictLibrarySearch(); // what the program does at start-up
    g_flagsKnown = GetParam() != Loader::WindowsXp;
    g_flagsRefused = GetParam() == Loader::WithoutUpdate;
    g_programFolder = Widen(program.path());
    g_systemFolder = Widen(system.path());
    g_programName = L"Velmira.exe";
    ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_HELPER_LIB).c_str(),
                          (current / "talvdep.dll").c_str(), FALSE));
    GetCurrentDirectoryA(sizeof m_savedDirectory, m_savedDirectory);
    SetCurrentDirectoryA(current.path().c_str());
  }
  void TearDown() override { SetCurrentDirectoryA(m_savedDirectory); }

  WinTemporaryDirectory program, system, current;

private:
  char m_savedDirectory[MAX_PATH] = {};
};

TEST_P(LibraryDependencyTest, AnImportIsNotTakenFromTheCurrentDirectory) {
  ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_IMPORTS_HELPER_LIB).c_str(),
                        (program / "TALV.dll").c_str(), FALSE));
  std::string error;
  HMODULE module = platform::LoadTrustedLibrary(kPlayedLoader, L"TALV.dll", &error);
  EXPECT_EQ(module, nullptr) << "talvdep.dll was taken from the current directory";
  EXPECT_EQ(GetModuleHandleW(L"talvdep.dll"), nullptr);
  if (module != nullptr)
    FreeLibrary(module);
}

TEST_P(LibraryDependencyTest, ALibraryLoadedByNameIsNotTakenFromTheCurrentDirectory) {
  ASSERT_TRUE(CopyFileA(WindowsPath(VELMIRA_LOADS_HELPER_LIB).c_str(),
                        (program / "TALV.dll").c_str(), FALSE));
  std::string error;
  HMODULE module = platform::LoadTrustedLibrary(kPlayedLoader, L"TALV.dll", &error);
  ASSERT_NE(module, nullptr) << error;
  using FoundFunction = int(TALV_CALL *)();
  const auto found = reinterpret_cast<FoundFunction>(
      reinterpret_cast<void *>(GetProcAddress(module, "TalvHelperFound")));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found(), 0) << "talvdep.dll was taken from the current directory";
  FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(Loaders, LibraryDependencyTest,
                         testing::Values(Loader::Current, Loader::WindowsXp, Loader::WithoutUpdate),
                         [](const auto &info) {
                           return info.param == Loader::Current     ? std::string("Current")
                                  : info.param == Loader::WindowsXp ? std::string("Xp")
                                                                    : std::string("NoUpdate");
                         });

} // namespace
