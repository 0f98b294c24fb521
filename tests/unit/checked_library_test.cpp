// Loading TALV.dll on Linux in its two steps, with the file replaced between the check and the
// load: the library loaded is the one that was checked, with /proc or without it, or none.
#include "platform/dynamic_library_posix.h"
#include "shared/file_trust_posix.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SwapCase {
  const char *name;
  const char *descriptorFolder; // where the open file is reached; a missing one plays no /proc
  bool swapped;                 // the file is replaced after the check
  bool loaded;
};

void PrintTo(const SwapCase &c, std::ostream *os) { *os << c.name; }

class CheckedLibraryTest : public testing::TestWithParam<SwapCase> {};

TEST_P(CheckedLibraryTest, LoadsTheFileThatWasChecked) {
  TemporaryDirectory folder;
  CopyFile(VELMIRA_RECORDER_LIB, folder / "TALV.dll");
  std::string path, error;
  const int file = platform::OpenTrustedLibrary(folder.path(), "TALV.dll", &path, &error);
  ASSERT_GE(file, 0) << error;
  EXPECT_EQ(path, folder / "TALV.dll");

  if (GetParam().swapped) {
    // What somebody who may rename entries in the folder would do: a library without the
    // entry point takes the name.
    CopyFile(VELMIRA_NO_ENTRY_LIB, folder / "planted");
    ASSERT_EQ(std::rename((folder / "planted").c_str(), path.c_str()), 0);
  }
  void *module = platform::LoadOpenedLibrary(file, path, GetParam().descriptorFolder, &error);
  close(file);
  if (GetParam().loaded) {
    ASSERT_NE(module, nullptr) << error;
    EXPECT_NE(dlsym(module, "TALVEvaluate"), nullptr) << "not the library that was checked";
    dlclose(module);
  } else {
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(error, path + ": replaced while it was being loaded; not used");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckedLibraryTest,
    testing::Values(SwapCase{"ThroughProc", "/proc/self/fd/", false, true},
                    SwapCase{"SwappedThroughProc", "/proc/self/fd/", true, true},
                    SwapCase{"WithoutProc", "/nonexistent/fd/", false, true},
                    SwapCase{"SwappedWithoutProc", "/nonexistent/fd/", true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CheckedLibraryTest, AMissingFileIsNoError) {
  TemporaryDirectory folder;
  std::string path, error;
  EXPECT_EQ(platform::OpenTrustedLibrary(folder.path(), "TALV.dll", &path, &error), -1);
  EXPECT_EQ(error, "");
  EXPECT_EQ(platform::OpenTrustedLibrary(folder / "missing", "TALV.dll", &path, &error), -1);
  EXPECT_EQ(error, "");
}

// A place that cannot be looked into may hold the library that was meant: it is not passed over.
TEST(CheckedLibraryTest, APlaceThatCannotBeLookedIntoIsRefused) {
  TemporaryDirectory folder;
  ASSERT_EQ(symlink("loop", (folder / "loop").c_str()), 0);
  std::string path, error;
  EXPECT_EQ(platform::OpenTrustedLibrary(folder / "loop", "TALV.dll", &path, &error), -1);
  // The link that loops is named, not the file beyond it.
  EXPECT_EQ(error,
            folder / "loop" + ": Too many levels of symbolic links; TALV.dll there is not loaded");
}

// Only a regular file is opened: opening a device may act on it, and a FIFO blocks. The FIFO
// here tells whether anybody opened it.
TEST(CheckedLibraryTest, WhatIsNotARegularFileIsNeverOpened) {
  TemporaryDirectory folder;
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", (folder / "TALV.dll").c_str()), 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (folder / "fifo").c_str(), IN_OPEN), 0);

  std::string path, error;
  EXPECT_EQ(platform::OpenTrustedLibrary(folder.path(), "TALV.dll", &path, &error), -1);
  EXPECT_EQ(error, folder / "fifo" + ": not a regular file; TALV.dll there is not loaded");
  char event[sizeof(inotify_event) + 256];
  EXPECT_EQ(read(watch, event, sizeof event), -1) << "the FIFO was opened";
  close(watch);
}

TEST(CheckedLibraryTest, AFileThatDoesNotLoadIsNamedByItsPath) {
  TemporaryDirectory folder;
  WriteFile(folder / "TALV.dll", "not a library\n");
  std::string path, error;
  const int file = platform::OpenTrustedLibrary(folder.path(), "TALV.dll", &path, &error);
  ASSERT_GE(file, 0) << error;
  EXPECT_EQ(platform::LoadOpenedLibrary(file, path, "/proc/self/fd/", &error), nullptr);
  close(file);
  EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
}

// Who may write is read from what was opened and checked: a file or folder renamed into its
// place afterwards changes nothing. A folder is held as the walk holds it, with O_PATH.
struct HeldCase {
  const char *name;
  bool folder;
};

void PrintTo(const HeldCase &c, std::ostream *os) { *os << c.name; }

class HeldTrustTest : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldTrustTest, WritersAreReadFromTheDescriptor) {
  TemporaryDirectory place;
  const std::string held = place / "held", clean = place / "clean";
  for (const std::string &path : {held, clean}) {
    if (GetParam().folder)
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    else
      WriteFile(path, "");
  }
  if (!SetAccessAcl(held, GetParam().folder ? "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x"
                                            : "u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--"))
    GTEST_SKIP() << "the file system of " << held << " keeps no access ACLs";
  const int fd = open(held.c_str(),
                      GetParam().folder ? O_PATH | O_DIRECTORY | O_CLOEXEC : O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat status;
  ASSERT_EQ(fstat(fd, &status), 0);
  ASSERT_EQ(std::rename(clean.c_str(), held.c_str()), 0);

  const struct passwd *nobody = getpwuid(65534);
  const std::string name = nobody != nullptr ? nobody->pw_name : "65534";
  EXPECT_EQ(shared::OtherWriters(fd, status), "user " + name + " can write to it");
  EXPECT_EQ(shared::Untrustworthy(fd, status), "user " + name + " can write to it");
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldTrustTest,
                         testing::Values(HeldCase{"File", false}, HeldCase{"Folder", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
