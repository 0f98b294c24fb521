// How Velmira.exe finds TALV.dll, with the loader's calls played by the test: a current loader,
// Windows XP's (no search flags) and Vista's or 7's without the loader update (the flags
// refused with ERROR_INVALID_PARAMETER).
#include "platform/dynamic_library_win.h"
#include "tests/win/win_process.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

struct Call {
  std::string fileName;
  DWORD flags;
};

// The played loader's state: plain functions cannot capture.
bool g_flagsKnown = true;
bool g_flagsRefused = false;
std::string g_programFolder, g_systemFolder;
std::vector<Call> g_calls;

bool FlagsKnown() { return g_flagsKnown; }

HMODULE WINAPI PlayedLoadLibraryEx(LPCSTR fileName, HANDLE reserved, DWORD flags) {
  g_calls.push_back({fileName, flags});
  if ((flags & kSearchFlags) != 0 && (!g_flagsKnown || g_flagsRefused)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((flags & kSearchFlags) != 0) {
    // What the flags mean, on the played folders.
    for (const std::string &folder : {g_programFolder, g_systemFolder}) {
      const std::string path = folder + "\\" + fileName;
      if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return LoadLibraryExA(path.c_str(), reserved, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return LoadLibraryExA(fileName, reserved, flags);
}

DWORD WINAPI PlayedModuleFileName(HMODULE, LPSTR path, DWORD size) {
  const std::string program = g_programFolder + "\\Velmira.exe";
  lstrcpynA(path, program.c_str(), static_cast<int>(size));
  return static_cast<DWORD>(program.size());
}

UINT WINAPI PlayedSystemDirectory(LPSTR path, UINT size) {
  lstrcpynA(path, g_systemFolder.c_str(), static_cast<int>(size));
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
    g_programFolder = program.path();
    g_systemFolder = system.path();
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
  HMODULE module = platform::LoadTrustedLibrary(kPlayedLoader, "TALV.dll", &error);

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
    if ((call.flags & kSearchFlags) == 0) {
      EXPECT_TRUE(call.fileName.size() > 2 && call.fileName[1] == ':')
          << "loaded without the search flags by a path that is not full: " << call.fileName;
    }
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

TEST(LibraryLoadFailureTest, NamesTheFileThatCannotBeLoaded) {
  // Not a program at all: the system's text has an insert for the file.
  WinTemporaryDirectory program, system;
  const std::string path = program / "TALV.dll";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "not a library", 13, &written, nullptr);
  CloseHandle(file);
  g_programFolder = program.path();
  g_systemFolder = system.path();
  for (bool flagsKnown : {true, false}) {
    g_flagsKnown = flagsKnown;
    g_flagsRefused = false;
    std::string error;
    EXPECT_EQ(platform::LoadTrustedLibrary(kPlayedLoader, "TALV.dll", &error), nullptr);
    EXPECT_EQ(error.find("%1"), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

} // namespace
