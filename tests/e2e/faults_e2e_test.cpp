// velmira when something around it fails: a library that refuses a request, standard output
// that cannot be written or is closed, the library search against a planted TALV.dll, no
// descriptor left.
#include "tests/e2e/e2e_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  // The recorder refuses without a word: velmira says what happened.
  EXPECT_EQ(result.standardError, kRefusedLine);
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
  BackgroundProcess companion(VELMIRA_COMPANION_EXE,
                              {"--count", "1", "--timeout", ScaledSeconds(10)}, options);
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
  BackgroundProcess companion(VELMIRA_COMPANION_EXE,
                              {"--count", "1", "--timeout", ScaledSeconds(10)}, options);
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

// A signal that ends a process, in the middle of a switch: the second radio is still switched,
// the companion told, both lines written, and only then does the signal end the run.
class InterruptedSwitchTest : public VelmiraProcessTest, public testing::WithParamInterface<int> {
protected:
  std::vector<std::string> AllRequests() const {
    return {kReadRequest, kReadRequest, WriteRequest("1d"), kReadRequest, WriteRequest("1e")};
  }
};

TEST_P(InterruptedSwitchTest, FinishesTheSwitchThenEndsByTheSignal) {
  Install();
  TemporaryDirectory runtime;
  ProcessOptions options;
  options.environment.emplace("XDG_RUNTIME_DIR", runtime.path());
  BackgroundProcess companion(VELMIRA_COMPANION_EXE,
                              {"--count", "1", "--timeout", ScaledSeconds(10)}, options);
  ASSERT_EQ(companion.ReadLine(5000), "ready");
  options.environment["TALV_RECORDER_WRITE_DELAY_MS"] = ScaledText(500);
  BackgroundProcess velmira(Program(), {"/set=11"}, WithRecorder("1c", options));
  // Sent while the wireless write is still waiting in the library.
  ASSERT_TRUE(AwaitRequests(3));
  velmira.Signal(GetParam());
  EXPECT_EQ(velmira.ReadLine(5000), "Enable Wireless feature.");
  EXPECT_EQ(velmira.ReadLine(5000), "Enable Bluetooth feature.");
  EXPECT_EQ(velmira.Wait(), 128 + GetParam());
  EXPECT_EQ(companion.ReadLine(5000), "signalled");
  EXPECT_EQ(Requests(), AllRequests());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedSwitchTest,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                         SIGALRM),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// A held signal that comes while the library waits in a call that the system restarts (here a
// read from a FIFO, as from a device) does not cut that call short: the library never sees
// EINTR, and the switch goes on when the call returns.
TEST_F(VelmiraProcessTest, AHeldSignalLeavesARestartableLibraryCallUninterrupted) {
  Install();
  const std::string fifo = directory / "release";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ProcessOptions options;
  options.environment["TALV_RECORDER_WRITE_WAIT"] = fifo;
  BackgroundProcess velmira(Program(), {"/set=11"}, WithRecorder("1c", options));
  ASSERT_TRUE(AwaitRequests(3));
  int writer = -1;
  for (int i = 0; i < 500 && writer < 0; ++i) {
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // ENXIO until it reads
    if (writer < 0)
      usleep(10000);
  }
  ASSERT_GE(writer, 0) << "the library did not open the FIFO within five seconds";
  usleep(200000);
  velmira.Signal(SIGTERM); // while the library waits in read
  usleep(200000);
  ASSERT_EQ(write(writer, "1", 1), 1);
  close(writer);
  EXPECT_EQ(velmira.ReadLine(5000), "Enable Wireless feature.");
  EXPECT_EQ(velmira.ReadLine(5000), "Enable Bluetooth feature.");
  EXPECT_EQ(velmira.Wait(), 128 + SIGTERM);
  EXPECT_EQ(Requests(), (std::vector<std::string>{kReadRequest, kReadRequest, WriteRequest("1d"),
                                                  kReadRequest, WriteRequest("1e")}));
}

// Standard output on a pipe that is full and never read: a SIGTERM during the switch, or a
// second after it, ends the run at once, with both radios switched and the companion told.
class FullPipeTest : public InterruptedSwitchTest {};

TEST_P(FullPipeTest, ASignalEndsTheRunAtOnceWithTheSwitchDone) {
  Install();
  TemporaryDirectory runtime;
  ProcessOptions options;
  options.environment.emplace("XDG_RUNTIME_DIR", runtime.path());
  BackgroundProcess companion(VELMIRA_COMPANION_EXE,
                              {"--count", "1", "--timeout", ScaledSeconds(10)}, options);
  ASSERT_EQ(companion.ReadLine(5000), "ready");
  const bool duringTheSwitch = GetParam() != 0;
  if (duringTheSwitch)
    options.environment["TALV_RECORDER_WRITE_DELAY_MS"] = ScaledText(500);
  options.standardOutputFull = true;
  options.standardErrorFile = directory / "error.txt";
  BackgroundProcess velmira(Program(), {"/set=11"}, WithRecorder("1c", options));
  if (duringTheSwitch) {
    ASSERT_TRUE(AwaitRequests(3));
  } else {
    ASSERT_TRUE(AwaitRequests(5));
    EXPECT_EQ(companion.ReadLine(5000), "signalled") << "the companion waited for the output";
    usleep(static_cast<useconds_t>(Scaled(1000)) * 1000);
  }
  velmira.Signal(SIGTERM);
  EXPECT_EQ(velmira.WaitFor(duringTheSwitch ? 3000 : 1000), 128 + SIGTERM);
  if (duringTheSwitch) {
    EXPECT_EQ(companion.ReadLine(5000), "signalled");
  }
  EXPECT_EQ(Requests(), AllRequests());
  EXPECT_EQ(ReadFile(directory / "error.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Moments, FullPipeTest, testing::Values(1, 0), [](const auto &info) {
  return std::string(info.param != 0 ? "DuringTheSwitch" : "AfterIt");
});

// A second interruption while the first is held ends the run at once, and says so.
TEST_F(VelmiraProcessTest, ASecondInterruptionEndsTheSwitchAtOnce) {
  Install();
  ProcessOptions options;
  options.environment["TALV_RECORDER_WRITE_DELAY_MS"] = ScaledText(5000);
  options.standardErrorFile = directory / "error.txt";
  BackgroundProcess velmira(Program(), {"/set=11"}, WithRecorder("1c", options));
  ASSERT_TRUE(AwaitRequests(3));
  velmira.Signal(SIGINT);
  usleep(200000);
  EXPECT_EQ(velmira.WaitFor(0), std::nullopt) << "the first interruption was not held";
  velmira.Signal(SIGINT);
  EXPECT_EQ(velmira.WaitFor(2000), 128 + SIGINT);
  EXPECT_EQ(ReadFile(directory / "error.txt"),
            "velmira: interrupted again while a switch was held: ending at once; a radio may be "
            "left unswitched and the companion untold\n");
  EXPECT_EQ(Requests(), (std::vector<std::string>{kReadRequest, kReadRequest, WriteRequest("1d")}));
}

// Where the user may start no more processes or threads (RLIMIT_NPROC, `ulimit -u 1`), a
// second interruption still ends a held switch at once: holding starts nothing.
constexpr uid_t kLimitedUser = 4244; // no other test runs a process as this user

/// True when a process of `user` whose RLIMIT_NPROC is 1 cannot start a thread, as the test
/// below relies on.
bool ThreadsCannotStart(uid_t user) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit one = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0 || !BecomeUser(static_cast<int>(user)))
      _exit(2);
    pthread_t thread;
    const int result = pthread_create(
        &thread, nullptr, [](void *) -> void * { return nullptr; }, nullptr);
    _exit(result == EAGAIN ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(VelmiraProcessTest, ASecondInterruptionEndsTheSwitchAtOnceWhereNoThreadCanStart) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a process limit binds only another user, and acting as one needs root";
  ASSERT_TRUE(ThreadsCannotStart(kLimitedUser))
      << "user " << kLimitedUser << " could still start a thread at RLIMIT_NPROC 1";
  Install();
  ASSERT_EQ(chmod(directory.path().c_str(), 0755), 0);
  WriteFile(LogPath(), "");
  ASSERT_EQ(chown(LogPath().c_str(), kLimitedUser, kLimitedUser), 0);
  ProcessOptions options;
  options.userId = static_cast<int>(kLimitedUser);
  options.processLimit = 1;
  options.environment["TALV_RECORDER_WRITE_DELAY_MS"] = "30000";
  options.standardErrorFile = directory / "error.txt";
  BackgroundProcess velmira(Program(), {"/set=11"}, WithRecorder("1c", options));
  ASSERT_TRUE(AwaitRequests(3));
  velmira.Signal(SIGINT);
  usleep(200000);
  EXPECT_EQ(velmira.WaitFor(0), std::nullopt) << "the first interruption was not held";
  velmira.Signal(SIGTERM);
  EXPECT_EQ(velmira.WaitFor(10000), 128 + SIGTERM) << "the second did not end the run at once";
  EXPECT_EQ(ReadFile(directory / "error.txt"),
            "velmira: interrupted again while a switch was held: ending at once; a radio may be "
            "left unswitched and the companion untold\n");
  EXPECT_EQ(Requests(), (std::vector<std::string>{kReadRequest, kReadRequest, WriteRequest("1d")}));
}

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
    // A relative entry that holds the library gets a word on how to write it.
    const std::string relative =
        path && path->starts_with(".")
            ? "velmira: LD_LIBRARY_PATH entry \"" + *path +
                  "\" holds TALV.dll but is relative, and only absolute entries are searched "
                  "for it: write it as \"$PWD/" +
                  *path + "\"\n"
            : "";
    EXPECT_EQ(result.standardError,
              relative + "velmira: TALV.dll ERROR!\nTALV.dll: not found beside the program, in "
                         "../lib/velmira or in LD_LIBRARY_PATH\n")
        << shown;
    EXPECT_FALSE(FileExists(LogPath())) << shown;
  }
}

// A TALV.dll that somebody other than root and the user could have put in place, or a FIFO that
// would block the loader, is refused with the reason. The first place that holds a TALV.dll
// decides: a trustworthy library later in the search is not taken instead.
struct PlantedCase {
  const char *name;
  bool needsRoot; // to give a file to another user or group
  std::function<void(const std::string &folder)> plant;
  std::string searched; // the folder in LD_LIBRARY_PATH, below the planted one ("": itself)
  std::string refused;  // what the reason names, below the planted folder
  std::string reason;
};

void PrintTo(const PlantedCase &c, std::ostream *os) { *os << c.name; }

constexpr uid_t kOtherUser = 65534; // nobody
constexpr gid_t kOtherGroup = 65534;

std::string OtherGroupCanWrite() {
  const struct group *group = getgrgid(kOtherGroup);
  return "group " + (group != nullptr ? std::string(group->gr_name) : std::to_string(kOtherGroup)) +
         " can write to it";
}

std::string OtherUserCanWrite() {
  const struct passwd *user = getpwuid(kOtherUser);
  return "user " + (user != nullptr ? std::string(user->pw_name) : std::to_string(kOtherUser)) +
         " can write to it";
}

/// Gives `path` the access ACL `text`, or skips the test, saying why, where its file system
/// keeps no ACLs.
void GiveAcl(const std::string &path, const char *text) {
  if (!SetAccessAcl(path, text))
    GTEST_SKIP() << "the file system of " << path << " keeps no access ACLs";
}

/// Makes `path` a folder where everybody may create entries, as /tmp is (1777).
void MakeStickyFolder(const std::string &path) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 01777), 0);
}

/// Makes, as the other user, a symbolic link `link` to `target`. `link`'s folders must let
/// everybody through.
void LinkAsOtherUser(const std::string &target, const std::string &link) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
    _exit(BecomeUser(kOtherUser) && symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0) << "the other user could not make " << link;
}

/// Makes `path` a folder that the other group may write to, as Debian's root:staff 2775 is.
void MakeGroupFolder(const std::string &path) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  ASSERT_EQ(chown(path.c_str(), 0, kOtherGroup), 0);
  ASSERT_EQ(chmod(path.c_str(), 02775), 0);
}

class PlantedLibraryTest : public VelmiraProcessTest,
                           public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedLibraryTest, IsRefusedWithTheReasonAndEndsTheSearch) {
  if (GetParam().needsRoot && geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user or group needs root";
  Install(); // a trustworthy library beside the program, later in the search
  TemporaryDirectory planted;
  GetParam().plant(planted.path());
  if (IsSkipped())
    return;

  ProcessOptions options;
  options.environment["LD_LIBRARY_PATH"] = planted / GetParam().searched;
  const ProcessResult refused = Velmira({"/get"}, "1f", options);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.standardError, "velmira: TALV.dll ERROR!\n" + planted / GetParam().refused +
                                       ": " + GetParam().reason +
                                       "; TALV.dll there is not loaded\n");
  EXPECT_FALSE(FileExists(LogPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, PlantedLibraryTest,
    testing::Values(
        PlantedCase{"AFifo", false,
                    [](const std::string &folder) {
                      ASSERT_EQ(mkfifo((folder + "/TALV.dll").c_str(), 0600), 0);
                    },
                    "", "TALV.dll", "not a regular file"},
        PlantedCase{"AWorldWritableFile", false,
                    [](const std::string &folder) {
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/TALV.dll");
                      ASSERT_EQ(chmod((folder + "/TALV.dll").c_str(), 0777), 0);
                    },
                    "", "TALV.dll", "others can write to it"},
        PlantedCase{"AnotherUsersFile", true,
                    [](const std::string &folder) {
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/TALV.dll");
                      ASSERT_EQ(chown((folder + "/TALV.dll").c_str(), kOtherUser, kOtherUser), 0);
                    },
                    "", "TALV.dll", "belongs to another user"},
        PlantedCase{"AnotherUsersFolder", true,
                    [](const std::string &folder) {
                      ASSERT_EQ(mkdir((folder + "/lib").c_str(), 0755), 0);
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/lib/TALV.dll");
                      ASSERT_EQ(chown((folder + "/lib").c_str(), kOtherUser, kOtherUser), 0);
                    },
                    "lib", "lib", "belongs to another user"},
        PlantedCase{"AGroupWritableFile", true,
                    [](const std::string &folder) {
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/TALV.dll");
                      ASSERT_EQ(chown((folder + "/TALV.dll").c_str(), 0, kOtherGroup), 0);
                      ASSERT_EQ(chmod((folder + "/TALV.dll").c_str(), 0664), 0);
                    },
                    "", "TALV.dll", OtherGroupCanWrite()},
        PlantedCase{"AGroupWritableFolder", true,
                    [](const std::string &folder) {
                      MakeGroupFolder(folder + "/lib");
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/lib/TALV.dll");
                    },
                    "lib", "lib", OtherGroupCanWrite()},
        PlantedCase{"AGroupWritableFolderAbove", true,
                    [](const std::string &folder) {
                      MakeGroupFolder(folder + "/shared");
                      ASSERT_EQ(mkdir((folder + "/shared/lib").c_str(), 0755), 0);
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/shared/lib/TALV.dll");
                    },
                    "shared/lib", "shared", OtherGroupCanWrite()},
        PlantedCase{"ALinkIntoAGroupWritableFolder", true,
                    [](const std::string &folder) {
                      MakeGroupFolder(folder + "/shared");
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/shared/TALV.dll");
                      ASSERT_EQ(symlink("shared/TALV.dll", (folder + "/TALV.dll").c_str()), 0);
                    },
                    "", "shared", OtherGroupCanWrite()},
        // Write granted by an access ACL, whatever the mode's bits say.
        PlantedCase{"AFileThatAnAclLetsAnotherUserWrite", false,
                    [](const std::string &folder) {
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/TALV.dll");
                      ASSERT_EQ(chmod((folder + "/TALV.dll").c_str(), 0644), 0);
                      GiveAcl(folder + "/TALV.dll", "u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--");
                    },
                    "", "TALV.dll", OtherUserCanWrite()},
        PlantedCase{"AFolderThatAnAclLetsAnotherUserWrite", false,
                    [](const std::string &folder) {
                      ASSERT_EQ(mkdir((folder + "/lib").c_str(), 0755), 0);
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/lib/TALV.dll");
                      GiveAcl(folder + "/lib", "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x");
                    },
                    "lib", "lib", OtherUserCanWrite()},
        PlantedCase{"AFolderAboveThatAnAclLetsAnotherGroupWrite", false,
                    [](const std::string &folder) {
                      ASSERT_EQ(mkdir((folder + "/shared").c_str(), 0755), 0);
                      ASSERT_EQ(mkdir((folder + "/shared/lib").c_str(), 0755), 0);
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/shared/lib/TALV.dll");
                      GiveAcl(folder + "/shared", "u::rwx,g::r-x,g:65534:rwx,m::rwx,o::r-x");
                    },
                    "shared/lib", "shared", OtherGroupCanWrite()},
        // In a sticky folder anybody may put a link to a library of root's: the link is
        // refused, whoever owns it.
        PlantedCase{"ALinkThatAnotherUserPlantedInAStickyFolder", true,
                    [](const std::string &folder) {
                      ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
                      ASSERT_EQ(mkdir((folder + "/lib").c_str(), 0755), 0);
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/lib/TALV.dll");
                      MakeStickyFolder(folder + "/tmp");
                      LinkAsOtherUser(folder + "/lib/TALV.dll", folder + "/tmp/TALV.dll");
                    },
                    "tmp", "tmp/TALV.dll",
                    "a symbolic link in a folder where others can create entries"},
        PlantedCase{"AFolderLinkThatAnotherUserPlantedInAStickyFolder", true,
                    [](const std::string &folder) {
                      ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
                      ASSERT_EQ(mkdir((folder + "/lib").c_str(), 0755), 0);
                      CopyFile(VELMIRA_RECORDER_LIB, folder + "/lib/TALV.dll");
                      MakeStickyFolder(folder + "/tmp");
                      LinkAsOtherUser(folder + "/lib", folder + "/tmp/lib");
                    },
                    "tmp/lib", "tmp/lib",
                    "a symbolic link in a folder where others can create entries"},
        // The folder's name reaches the terminal with its control characters made visible.
        PlantedCase{"AFolderWhoseNameHoldsControlCharacters", false,
                    [](const std::string &folder) {
                      const std::string named = folder + "/x\x1b[2J\r\a";
                      ASSERT_EQ(mkdir(named.c_str(), 0755), 0);
                      ASSERT_EQ(chmod(named.c_str(), 0777), 0);
                      CopyFile(VELMIRA_RECORDER_LIB, named + "/TALV.dll");
                    },
                    "x\x1b[2J\r\a", "x\\x1b[2J\\r\\x07", "others can write to it"}),
    [](const auto &info) { return std::string(info.param.name); });

// Nothing but a regular file is opened: a device may act on the open itself.
TEST_F(VelmiraProcessTest, ALinkToADeviceIsRefusedUnopened) {
  Install();
  TemporaryDirectory planted;
  ASSERT_EQ(symlink("/dev/zero", (planted / "TALV.dll").c_str()), 0);
  ProcessOptions options;
  options.environment["LD_LIBRARY_PATH"] = planted.path();
  const ProcessResult refused = Velmira({"/get"}, "1f", options);
  EXPECT_EQ(
      refused.standardError,
      "velmira: TALV.dll ERROR!\n/dev/zero: not a regular file; TALV.dll there is not loaded\n");
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_FALSE(FileExists(LogPath()));
}

// Who cannot change the library does not count: a reader named in an ACL, a writer whose grant
// the ACL's mask takes away. A link in a sticky folder does not count either, even the user's
// own: anybody could have renamed it there.
TEST_F(VelmiraProcessTest, OnlyWhoCanChangeTheLibraryCounts) {
  Install();
  TemporaryDirectory found;
  CopyFile(VELMIRA_RECORDER_LIB, found / "TALV.dll");
  ProcessOptions options;
  options.environment["LD_LIBRARY_PATH"] = found.path();
  for (const char *acl : {"u::rw-,u:65534:r--,g::r--,m::r--,o::r--",
                          "u::rw-,u:65534:rw-,g::r--,g:65534:rw-,m::r--,o::r--"}) {
    GiveAcl(found / "TALV.dll", acl);
    if (IsSkipped())
      return;
    const ProcessResult result = Velmira({"/get"}, "1f", options);
    EXPECT_EQ(result.standardError, "") << acl;
    EXPECT_EQ(result.exitStatus, 0) << acl;
  }

  const std::string sticky = found / "tmp";
  MakeStickyFolder(sticky);
  ASSERT_EQ(symlink((found / "TALV.dll").c_str(), (sticky + "/TALV.dll").c_str()), 0);
  options.environment["LD_LIBRARY_PATH"] = sticky;
  const ProcessResult linked = Velmira({"/get"}, "1f", options);
  EXPECT_EQ(linked.standardError, "velmira: TALV.dll ERROR!\n" + sticky +
                                      "/TALV.dll: a symbolic link in a folder where others can "
                                      "create entries; TALV.dll there is not loaded\n");
  EXPECT_EQ(linked.exitStatus, 1);
  EXPECT_EQ(Requests(), (std::vector<std::string>{kReadRequest, kReadRequest}));
}

// Without a descriptor to spare, the reason is the limit, not a folder on the way.
TEST_F(VelmiraProcessTest, NoDescriptorLeftIsNamedAsSuch) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP()
      << "the sanitizers' run time needs descriptors of its own; the plain build runs this";
#endif
  Install();
  ProcessOptions options;
  options.openFileLimit = 4; // standard input, output, error and one more
  const ProcessResult result = Velmira({"/get"}, "1f", options);
  EXPECT_EQ(result.standardError, "velmira: TALV.dll ERROR!\nTALV.dll: cannot be looked for: this "
                                  "process has reached its limit of open files\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_FALSE(FileExists(LogPath()));
}

// A TALV.dll that is found but does not load ends the search too, with the loader's reason.
TEST_F(VelmiraProcessTest, ALibraryThatDoesNotLoadEndsTheSearch) {
  Install();
  TemporaryDirectory found;
  WriteFile(found / "TALV.dll", "not a library\n");
  ProcessOptions options;
  options.environment["LD_LIBRARY_PATH"] = found.path() + ":" + directory.path();
  const ProcessResult result = Velmira({"/set=00"}, "1f", options);
  EXPECT_EQ(result.standardError,
            "velmira: TALV.dll ERROR!\n" + found / "TALV.dll" + ": file too short\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_FALSE(FileExists(LogPath()));
}

// An install under a prefix that a group other than root's may write to, as Debian's /usr/local
// (root:staff 2775) can be, is refused, naming that folder: every member of the group could
// replace the library. Without the group's write permission the same install runs.
TEST_F(VelmiraProcessTest, AnInstallUnderAGroupWritablePrefixIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "giving a folder to another group needs root";
  const std::string prefix = directory / "local";
  MakeGroupFolder(prefix);
  for (const char *folder : {"/bin", "/lib", "/lib/velmira"})
    ASSERT_EQ(mkdir((prefix + folder).c_str(), 0755), 0);
  CopyFile(VELMIRA_EXE, prefix + "/bin/velmira");
  CopyFile(VELMIRA_RECORDER_LIB, prefix + "/lib/velmira/TALV.dll");
  ProcessOptions options;
  options.environment["LD_LIBRARY_PATH"] = std::nullopt;
  options.environment["TALV_RECORDER_LOG"] = LogPath();
  options.environment["TALV_RECORDER_READS"] = "1f";

  const ProcessResult refused = RunProcess(prefix + "/bin/velmira", {"/get"}, options);
  EXPECT_EQ(refused.standardError, "velmira: TALV.dll ERROR!\n" + prefix + ": " +
                                       OtherGroupCanWrite() + "; TALV.dll there is not loaded\n");
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_FALSE(FileExists(LogPath()));

  ASSERT_EQ(chmod(prefix.c_str(), 02755), 0);
  const ProcessResult found = RunProcess(prefix + "/bin/velmira", {"/get"}, options);
  EXPECT_EQ(found.standardError, "");
  EXPECT_EQ(found.exitStatus, 0);
  EXPECT_EQ(Requests(), std::vector<std::string>{kReadRequest});
}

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
