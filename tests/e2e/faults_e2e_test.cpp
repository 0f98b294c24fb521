// velmira when something around it fails: a library that refuses a request, standard output
// that cannot be written or is closed, the library search against a planted TALV.dll.
#include "tests/e2e/e2e_fixture.h"

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kEnableWireless[] = "Enable Wireless feature.\n";

// The recording library declaring that 0 means answered, refusing as scripted.
struct RefusalCase {
  const char *name;
  std::vector<std::string> arguments;
  const char *results;
  std::string output;
  std::vector<std::string> requests;
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class RefusalTest : public VelmiraProcessTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, EndsTheRunAtTheRefusedRequest) {
  Install();
  const RefusalCase &c = GetParam();
  ProcessOptions options;
  options.environment["TALV_RECORDER_CONVENTION"] = "1";
  options.environment["TALV_RECORDER_RESULTS"] = c.results;
  const ProcessResult result = Velmira(c.arguments, "1f", options);
  EXPECT_EQ(result.standardOutput, c.output);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(Requests(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    testing::Values(RefusalCase{"Report", {"/get"}, "1", "", {kReadRequest}},
                    RefusalCase{"FirstSwitch",
                                {"/set=11"},
                                "0,0,1",
                                "",
                                {kReadRequest, kReadRequest, WriteRequest("1f")}},
                    RefusalCase{"SecondSwitch",
                                {"/set=10"},
                                "0,0,0,0,2",
                                kEnableWireless,
                                {kReadRequest, kReadRequest, WriteRequest("1f"), kReadRequest,
                                 WriteRequest("1d")}}),
    [](const auto &info) { return std::string(info.param.name); });

// After a switch, a reader that has gone is a write failure with its reason, and the companion
// still hears that the radios changed.
TEST_F(VelmiraProcessTest, ABrokenPipeAfterSwitchingIsReportedAndTheCompanionIsTold) {
  Install();
  TemporaryDirectory runtime; // the companion's folder, the test's own
  ProcessOptions options;
  options.environment.emplace("XDG_RUNTIME_DIR", runtime.path());
  BackgroundProcess companion(VELMIRA_COMPANION_EXE, {"--count", "1", "--timeout", "10"}, options);
  ASSERT_EQ(companion.ReadLine(5000), "ready");
  options.standardOutputReaderGone = true;
  const ProcessResult result = Velmira({"/set=00"}, "1f", options);
  EXPECT_EQ(result.standardError, "velmira: cannot write standard output: Broken pipe\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(Requests().size(), 5u);
  EXPECT_EQ(companion.ReadLine(5000), "signalled");
  EXPECT_EQ(companion.Wait(), 0);
}

// A file that reaches the size limit is a write failure too, not the end of the process.
TEST_F(VelmiraProcessTest, AFileSizeLimitIsReportedAndTheCompanionIsTold) {
  Install();
  TemporaryDirectory runtime;
  ProcessOptions options;
  options.environment.emplace("XDG_RUNTIME_DIR", runtime.path());
  BackgroundProcess companion(VELMIRA_COMPANION_EXE, {"--count", "1", "--timeout", "10"}, options);
  ASSERT_EQ(companion.ReadLine(5000), "ready");
  options.standardOutputFile = directory / "output";
  options.fileSizeLimit = 10;
  // The limit holds for the recorder's log too: its requests are not checked here.
  const ProcessResult result = Velmira({"/set=00"}, "1f", options);
  EXPECT_EQ(result.standardError, "velmira: cannot write standard output: File too large\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(ReadFile(directory / "output"), "Disable Wi");
  EXPECT_EQ(companion.ReadLine(5000), "signalled");
  EXPECT_EQ(companion.Wait(), 0);
}

// SIGINT, SIGTERM or SIGHUP in the middle of a switch: each line is out as soon as its radio is
// written, the second radio is still switched, the companion told, and only then does the
// signal end the run.
class InterruptedSwitchTest : public VelmiraProcessTest, public testing::WithParamInterface<int> {};

TEST_P(InterruptedSwitchTest, FinishesTheSwitchThenEndsByTheSignal) {
  Install();
  TemporaryDirectory runtime;
  ProcessOptions options;
  options.environment.emplace("XDG_RUNTIME_DIR", runtime.path());
  BackgroundProcess companion(VELMIRA_COMPANION_EXE, {"--count", "1", "--timeout", "10"}, options);
  ASSERT_EQ(companion.ReadLine(5000), "ready");
  options.environment["TALV_RECORDER_WRITE_DELAY_MS"] = "500";
  BackgroundProcess velmira(Program(), {"/set=11"}, WithRecorder("1c", options));
  // Read while the Bluetooth write is still waiting in the library.
  ASSERT_EQ(velmira.ReadLine(5000), "Enable Wireless feature.");
  velmira.Signal(GetParam());
  EXPECT_EQ(velmira.ReadLine(5000), "Enable Bluetooth feature.");
  EXPECT_EQ(velmira.Wait(), 128 + GetParam());
  EXPECT_EQ(companion.ReadLine(5000), "signalled");
  EXPECT_EQ(Requests(), (std::vector<std::string>{kReadRequest, kReadRequest, WriteRequest("1d"),
                                                  kReadRequest, WriteRequest("1e")}));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedSwitchTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// A standard descriptor that is closed and cannot be held (no /dev/null, as in a minimal
// container) stops the run before anything could take its place.
TEST_F(VelmiraProcessTest, AClosedDescriptorThatCannotBeHeldStopsTheRun) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a mount namespace without /dev/null needs root";
  if (RunProcess("/usr/bin/unshare", {"--mount", "true"}).exitStatus != 0)
    GTEST_SKIP() << "this machine makes no mount namespace";
  Install();
  ProcessOptions options = WithRecorder("1f");
  options.workingDirectory = directory.path();
  const ProcessResult result = RunProcess("/usr/bin/unshare",
                                          {"--mount", "--propagation", "private", "sh", "-c",
                                           "mount -t tmpfs none /dev && exec ./velmira /get >&-"},
                                          options);
  EXPECT_EQ(result.standardError, "velmira: descriptor 1 is closed and cannot be held by "
                                  "/dev/null: No such file or directory\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_FALSE(FileExists(LogPath()));
}

TEST_F(VelmiraProcessTest, AWriteFailureKeepsItsReasonForEveryAction) {
  Install();
  for (const char *argument : {"/get", "/set=10", "/?"}) {
    ProcessOptions options;
    options.standardOutputFile = "/dev/full";
    const ProcessResult result = Velmira({argument}, "1f", options);
    EXPECT_EQ(result.standardError,
              "velmira: cannot write standard output: No space left on device\n")
        << argument;
    EXPECT_EQ(result.exitStatus, 1) << argument;
  }
}

// A standard descriptor closed at start is held by /dev/null before anything else opens a file
// or socket, so that none of them becomes standard output; writing output still fails.
TEST_F(VelmiraProcessTest, AClosedStandardOutputIsHeldAndStillAFailure) {
  Install();
  ProcessOptions options;
  options.standardOutputClosed = true;
  options.environment["TALV_RECORDER_STANDARD_FDS"] = "1";
  const ProcessResult result = Velmira({"/get"}, "1f", options);
  EXPECT_EQ(result.standardError, "velmira: cannot write standard output: Bad file descriptor\n");
  EXPECT_EQ(result.exitStatus, 1);
  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0],
            "fds /dev/null /dev/null " + requests[0].substr(requests[0].rfind(' ') + 1));
  EXPECT_EQ(requests[1], kReadRequest);
}

// A TALV.dll in the current directory is never loaded, whatever LD_LIBRARY_PATH holds: empty
// and relative entries name the current directory, and there is no search by bare name.
TEST_F(VelmiraProcessTest, NeverLoadsTheLibraryFromTheCurrentDirectory) {
  Install("");
  TemporaryDirectory workingDirectory;
  CopyFile(VELMIRA_RECORDER_LIB, workingDirectory / "TALV.dll");
  for (const std::optional<std::string> &path : std::vector<std::optional<std::string>>{
           std::nullopt, "", ":", "/nonexistent:", ":/nonexistent", "/a::/b", ".", "./", "."}) {
    const std::string shown = path ? '"' + *path + '"' : "unset";
    ProcessOptions options;
    options.workingDirectory = workingDirectory.path();
    options.environment["LD_LIBRARY_PATH"] = path;
    const ProcessResult result = Velmira({"/get"}, "1f", options);
    EXPECT_EQ(result.exitStatus, 1) << shown;
    EXPECT_EQ(result.standardError,
              "velmira: TALV.dll ERROR!\nTALV.dll: not found beside the program, in "
              "../lib/velmira or in LD_LIBRARY_PATH\n")
        << shown;
    EXPECT_FALSE(FileExists(LogPath())) << shown;
  }
}

// A TALV.dll that another user could have put in place, or a FIFO that would block the loader,
// is passed over with the reason; the search goes on.
struct PlantedCase {
  const char *name;
  bool needsRoot; // to give a file to another user
  std::function<void(const std::string &folder)> plant;
  std::string searched; // the folder in LD_LIBRARY_PATH, below the planted one ("": itself)
  bool folderRefused;   // the reason names that folder, else the TALV.dll in it
  const char *reason;
};

void PrintTo(const PlantedCase &c, std::ostream *os) { *os << c.name; }

constexpr uid_t kOtherUser = 65534; // nobody

class PlantedLibraryTest : public VelmiraProcessTest,
                           public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedLibraryTest, IsPassedOverWithTheReason) {
  if (GetParam().needsRoot && geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user needs root";
  Install("");
  TemporaryDirectory planted;
  GetParam().plant(planted.path());

  ProcessOptions options;
  const std::string searched =
      GetParam().searched.empty() ? planted.path() : planted / GetParam().searched;
  options.environment["LD_LIBRARY_PATH"] = searched;
  const ProcessResult refused = Velmira({"/get"}, "1f", options);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.standardError,
            "velmira: TALV.dll ERROR!\n" +
                (GetParam().folderRefused ? searched : searched + "/TALV.dll") + ": " +
                GetParam().reason + "; TALV.dll there is not loaded\n");
  EXPECT_FALSE(FileExists(LogPath()));

  // A trustworthy library later in the search is still found.
  CopyFile(VELMIRA_RECORDER_LIB, directory / "TALV.dll");
  const ProcessResult found = Velmira({"/get"}, "1f", options);
  EXPECT_EQ(found.exitStatus, 0) << found.standardError;
  EXPECT_EQ(Requests(), std::vector<std::string>{kReadRequest});
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, PlantedLibraryTest,
    testing::Values(
        PlantedCase{"AFifo", false,
                    [](const std::string &folder) {
                      ASSERT_EQ(mkfifo((folder + "/TALV.dll").c_str(), 0600), 0);
                    },
                    "", false, "not a regular file"},
        PlantedCase{"AWorldWritableFile", false,
                    [](const std::string &folder) {
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/TALV.dll");
                      ASSERT_EQ(chmod((folder + "/TALV.dll").c_str(), 0777), 0);
                    },
                    "", false, "others can write to it"},
        PlantedCase{"AnotherUsersFile", true,
                    [](const std::string &folder) {
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/TALV.dll");
                      ASSERT_EQ(chown((folder + "/TALV.dll").c_str(), kOtherUser, kOtherUser), 0);
                    },
                    "", false, "belongs to another user"},
        PlantedCase{"AnotherUsersFolder", true,
                    [](const std::string &folder) {
                      ASSERT_EQ(mkdir((folder + "/lib").c_str(), 0755), 0);
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/lib/TALV.dll");
                      ASSERT_EQ(chown((folder + "/lib").c_str(), kOtherUser, kOtherUser), 0);
                    },
                    "lib", true, "belongs to another user"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VelmiraProcessTest, FindsTheLibraryBesideItWithoutProc) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a mount namespace without /proc needs root";
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' run time fails at exit without /proc; the plain build runs this";
#endif
  Install();
  const ProcessResult probe = RunProcess("/usr/bin/unshare", {"--mount", "true"});
  if (probe.exitStatus != 0)
    GTEST_SKIP() << "this machine makes no mount namespace: " << probe.standardError;
  // Started by a relative path from its own folder, with /proc gone.
  ProcessOptions options;
  options.workingDirectory = directory.path();
  options.environment["LD_LIBRARY_PATH"] = std::nullopt;
  options.environment["TALV_RECORDER_LOG"] = LogPath();
  options.environment["TALV_RECORDER_READS"] = "1c";
  const ProcessResult result =
      RunProcess("/usr/bin/unshare",
                 {"--mount", "--propagation", "private", "sh", "-c",
                  "umount -l /proc && ! test -e /proc/self/exe && exec ./velmira /get"},
                 options);
  EXPECT_EQ(result.standardOutput, "Wireless feature is Off.\nBluetooth feature is Off.\n");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0);
}

} // namespace
