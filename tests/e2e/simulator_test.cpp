// The simulator library: state kept in a file between runs, as hardware keeps it.
#include "talv/sim/sim_state.h"
#include "tests/e2e/e2e_fixture.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <ftw.h>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/// A run as root takes no state file or folder from its environment: when the tests run as
/// root, velmira runs as this user of theirs, to whom what root made in the test's directory is
/// handed first.
constexpr uid_t kRunUser = 4246;

/// The user whose runs these are.
uid_t RunUser() { return geteuid() == 0 ? kRunUser : geteuid(); }

// nftw callback that hands each entry root owns to kRunUser. lchown changes a symbolic link itself
// and not its target. A failed lchown returns 1, which stops the walk and makes nftw return 1, so
// the EXPECT in RunAsUser fails. Entries that already belong to someone else are left as they are.
int HandToRunUser(const char *path, const struct stat *status, int, FTW *) {
  return status->st_uid == 0 && lchown(path, kRunUser, kRunUser) != 0 ? 1 : 0;
}

// Each run loads the copied simulator through LD_LIBRARY_PATH. When the test runs as root,
// RunAsUser first gives the test's directory to kRunUser and then runs velmira as that user.
class SimulatorTest : public VelmiraProcessTest {
protected:
  // The simulator is copied into the test's own folder: where the build tree lives (a build
  // chroot's folder of another user, say) velmira may rightly refuse to load from there.
  void SetUp() override {
    Install("");
    // The folder must not exist yet. If mkdir fails, the ASSERT ends SetUp before the copy.
    ASSERT_EQ(mkdir(SimulatorDirectory().c_str(), 0755), 0);
    // The copy is named TALV.dll, which is the name the refusal lines carry, so the folder set as
    // LD_LIBRARY_PATH in Run serves it.
    CopyFile(VELMIRA_SIM_LIB, SimulatorDirectory() + "/TALV.dll");
  }

  /// Runs velmira as the run user, with the test's directory handed to it.
  ProcessResult RunAsUser(const std::vector<std::string> &arguments, ProcessOptions options) {
    if (geteuid() == 0) {
      // The walk runs before every run, not once in SetUp, so files that root wrote between runs
      // (a state file, a FIFO, a link) also pass to the run user. FTW_PHYS keeps nftw from
      // following links, so no target outside the directory is touched. 16 is the most descriptors
      // nftw may hold open.
      EXPECT_EQ(nftw(directory.path().c_str(), HandToRunUser, 16, FTW_PHYS), 0);
      options.userId = kRunUser;
    }
    return Velmira(arguments, "", std::move(options));
  }

  // Sets only the library path and the state file. Tests that need other variables build their own
  // options and call RunAsUser.
  ProcessResult Run(const std::vector<std::string> &arguments) {
    ProcessOptions options;
    options.environment["LD_LIBRARY_PATH"] = SimulatorDirectory();
    options.environment["TALV_SIM_STATE"] = StatePath();
    return RunAsUser(arguments, std::move(options));
  }

  std::string SimulatorDirectory() const { return directory / "sim"; }
  std::string StatePath() const { return directory / "state"; }
};

// With no state file yet, the first /get reports both radios On. After /set=10, the file holds
// "1d\n": two lower-case hex digits and a line break.
TEST_F(SimulatorTest, KeepsTheStatusBetweenRuns) {
  EXPECT_EQ(Run({"/get"}).standardOutput, "Wireless feature is On.\nBluetooth feature is On.\n");
  EXPECT_EQ(Run({"/set=10"}).standardOutput,
            "Enable Wireless feature.\nDisable Bluetooth device.\n");
  EXPECT_EQ(ReadFile(StatePath()), "1d\n");
  EXPECT_EQ(Run({"/get"}).standardOutput, "Wireless feature is On.\nBluetooth feature is Off.\n");
}

// Under /set=11, "ec" becomes "ef", that is 0xec | 0x03 = 0xef. The two low bits are set and the
// other six stay as the file had them.
TEST_F(SimulatorTest, WritesChangeTheEnableBitsOnly) {
  WriteFile(StatePath(), "ec\n");
  EXPECT_EQ(Run({"/set=11"}).exitStatus, 0);
  EXPECT_EQ(ReadFile(StatePath()), "ef\n");
  // Upper-case digits and a missing line break are still read.
  WriteFile(StatePath(), "0C"); // edited by hand: upper case, no line break
  EXPECT_EQ(Run({"/get"}).standardOutput,
            "Kill Switch turns off.\nYou need to turn Kill Switch on.\n");
}

// What editors and shells write: a line break of their own, white space around the digits.
TEST_F(SimulatorTest, TheStateMayCarryWhiteSpace) {
  // All four texts carry the same two digits as "0c" with different white space around them, and
  // each must give the same report.
  for (const char *text : {"0c\r\n", " 0c\t\n", "\n0c\n\n", "0c  \r\n\r\n"}) {
    WriteFile(StatePath(), text);
    const ProcessResult result = Run({"/get"});
    EXPECT_EQ(result.standardOutput, "Kill Switch turns off.\nYou need to turn Kill Switch on.\n")
        << testing::PrintToString(text);
    EXPECT_EQ(result.exitStatus, 0);
  }
  // White space alone counts as no state, so the report is the default one.
  WriteFile(StatePath(), " \r\n"); // blank: the default
  EXPECT_EQ(Run({"/get"}).standardOutput, "Wireless feature is On.\nBluetooth feature is On.\n");
}

// Refusals leave the file untouched: even /set=11 writes nothing over a text it cannot read.
TEST_F(SimulatorTest, AStateItCannotParseIsARefusal) {
  // Two values on one line are refused. So is "0c" followed by 100 spaces, while the few spaces
  // and blank lines in the test above are taken.
  for (const std::string &text : {std::string("0c 1f\n"), "0c" + std::string(100, ' ') + "\n"}) {
    WriteFile(StatePath(), text);
    EXPECT_EQ(Run({"/get"}).exitStatus, 1) << testing::PrintToString(text);
  }
  WriteFile(StatePath(), "radio\n");
  for (const char *argument : {"/get", "/set=11"}) {
    const ProcessResult result = Run({argument});
    EXPECT_EQ(result.standardOutput, "") << argument;
    EXPECT_EQ(result.standardError, "TALV.dll (simulator): " + StatePath() +
                                        ": not a status (two hex digits and a line break)\n" +
                                        kRefusedLine);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(ReadFile(StatePath()), "radio\n");
  }
}

TEST_F(SimulatorTest, APathTooLongIsARefusal) {
  ProcessOptions options;
  options.environment["LD_LIBRARY_PATH"] = SimulatorDirectory();
  // One path component of 5000 characters is longer than a file name may be, so the open fails
  // with ENAMETOOLONG, printed as "File name too long".
  const std::string path = directory / std::string(5000, 's');
  options.environment["TALV_SIM_STATE"] = path;
  const ProcessResult result = RunAsUser({"/get"}, options);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            "TALV.dll (simulator): " + path + ": cannot open: File name too long\n" + kRefusedLine);
  EXPECT_EQ(result.exitStatus, 1);
}

// A path from the environment reaches the terminal with its control characters made visible.
TEST_F(SimulatorTest, ARefusalShowsControlCharactersAsEscapes) {
  ProcessOptions options;
  options.environment["LD_LIBRARY_PATH"] = SimulatorDirectory();
  // The ESC and BEL bytes must come out as \x1b and \x07 while the printable characters stay as
  // they are. The folder does not exist, so the open fails with "No such file or directory".
  options.environment["TALV_SIM_STATE"] = directory / "x\x1b[2J\a/state";
  const ProcessResult result = RunAsUser({"/set=11"}, options);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "TALV.dll (simulator): " + directory / "x\\x1b[2J\\x07/state" +
                                      ": cannot open: No such file or directory\n" + kRefusedLine);
  EXPECT_EQ(result.exitStatus, 1);
}

// Where the state file is when TALV_SIM_STATE, XDG_RUNTIME_DIR and TMPDIR are as given ("@" is
// the test's directory; unset where empty optional).
struct StatePathCase {
  const char *name;
  // std::nullopt leaves the variable unset, and "" sets it empty. Expand turns a leading "@" into
  // the test's directory.
  std::optional<std::string> state, runtime, temporary;
  std::string file;
};

void PrintTo(const StatePathCase &c, std::ostream *os) { *os << c.name; }

class StatePathTest : public SimulatorTest, public testing::WithParamInterface<StatePathCase> {
protected:
  // Only a leading "@" is replaced. std::nullopt and "" pass through unchanged, so an
  // empty-but-set variable stays distinct from an unset one.
  std::optional<std::string> Expand(std::optional<std::string> text) const {
    if (text && text->starts_with("@"))
      text->replace(0, 1, directory.path());
    return text;
  }
};

TEST_P(StatePathTest, SwitchesTheRadiosInTheFileTheEnvironmentNames) {
  const StatePathCase &c = GetParam();
  ProcessOptions options;
  options.environment["LD_LIBRARY_PATH"] = SimulatorDirectory();
  options.environment["TALV_SIM_STATE"] = Expand(c.state);
  options.environment["XDG_RUNTIME_DIR"] = Expand(c.runtime);
  options.environment["TMPDIR"] = Expand(c.temporary);
  // The working directory is the test's own directory, so a relative "." in XDG_RUNTIME_DIR would
  // name it if it were taken. RelativeRuntimeIsIgnored instead expects the file under TMPDIR.
  options.workingDirectory = directory.path();
  EXPECT_EQ(RunAsUser({"/set=01"}, options).exitStatus, 0);
  // "<uid>" becomes RunUser(), the uid the run actually has, so that "talv-sim-<uid>" matches the
  // folder the run made.
  std::string file = *Expand(c.file);
  if (const auto uid = file.find("<uid>"); uid != std::string::npos)
    file.replace(uid, 5, std::to_string(RunUser()));
  EXPECT_EQ(ReadFile(file), "1e\n");
}

// Worked order: a non-empty TALV_SIM_STATE names the file itself. Otherwise an absolute
// XDG_RUNTIME_DIR gives talv-sim.state in it. Otherwise TMPDIR gives talv-sim-<uid>/state. An
// empty value counts as unset, and a relative runtime folder is passed over.
INSTANTIATE_TEST_SUITE_P(
    Environments, StatePathTest,
    testing::Values(
        StatePathCase{"Explicit", "@/explicit", "@/runtime", "@", "@/explicit"},
        StatePathCase{"RuntimeDirectory", std::nullopt, "@", "@/tmp", "@/talv-sim.state"},
        StatePathCase{"EmptyExplicitIsUnset", "", "@", std::nullopt, "@/talv-sim.state"},
        StatePathCase{"TemporaryDirectory", std::nullopt, std::nullopt, "@",
                      "@/talv-sim-<uid>/state"},
        StatePathCase{"EmptyRuntimeIsUnset", std::nullopt, "", "@", "@/talv-sim-<uid>/state"},
        StatePathCase{"RelativeRuntimeIsIgnored", std::nullopt, ".", "@",
                      "@/talv-sim-<uid>/state"}));

// A state file or folder that another local user prepared in a shared temporary folder (or
// that is not a plain file) is refused, and nothing is read from it or written through it.
struct HostileCase {
  const char *name;
  bool needsRoot;   // only root can hand a file to another user
  bool inTemporary; // the default file in TMPDIR (else TALV_SIM_STATE names it)
  std::function<void(const std::string &path)> prepare;
  std::string reason; // the end of the refusal line
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

// Differs from kRunUser (4246), and is the uid the ACL case grants with "u:4242".
constexpr uid_t kOtherUser = 4242;

class HostileStateTest : public SimulatorTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileStateTest, IsRefusedAndLeftAlone) {
  const HostileCase &c = GetParam();
  if (c.needsRoot && geteuid() != 0)
    GTEST_SKIP() << "handing a file to another user needs root";
  // The default location under TMPDIR, which the options below set to the test's directory.
  const std::string folder = directory / ("talv-sim-" + std::to_string(RunUser()));
  const std::string path = c.inTemporary ? folder + "/state" : StatePath();
  // prepare gets the folder for inTemporary cases and the state file's path for the others.
  c.prepare(c.inTemporary ? folder : path);
  // A GTEST_SKIP inside the prepare lambda only returns from the lambda, so the skip is checked
  // here before any run.
  if (IsSkipped())
    return;

  ProcessOptions options;
  options.environment["LD_LIBRARY_PATH"] = SimulatorDirectory();
  // With XDG_RUNTIME_DIR unset, the default file falls to TMPDIR, where the inTemporary cases
  // placed their folder.
  options.environment["XDG_RUNTIME_DIR"] = std::nullopt;
  options.environment["TMPDIR"] = directory.path();
  options.environment["TALV_SIM_STATE"] =
      c.inTemporary ? std::nullopt : std::optional<std::string>(path);
  // Both runs must end within Scaled(2000) ms, so a refusal may not block, for example on opening
  // a FIFO.
  const auto started = std::chrono::steady_clock::now();
  for (const char *argument : {"/get", "/set=00"}) {
    const ProcessResult result = RunAsUser({argument}, options);
    EXPECT_EQ(result.standardOutput, "") << argument;
    EXPECT_TRUE(result.standardError.ends_with(c.reason + "\n" + kRefusedLine))
        << result.standardError;
    EXPECT_TRUE(result.standardError.starts_with("TALV.dll (simulator): ")) << argument;
    EXPECT_EQ(result.exitStatus, 1) << argument;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(Scaled(2000)));
  // Every prepare writes "0c\n" to target through Target. A run that followed a link and wrote
  // through it would have changed that.
  EXPECT_EQ(ReadFile(directory / "target"), "0c\n"); // nothing written through a link
}

// Cuts the last component off path, so target lands in the test's directory both for the state
// path and for the talv-sim-<uid> folder.
void Target(const std::string &path) {
  WriteFile(path.substr(0, path.rfind('/')) + "/target", "0c\n");
}

INSTANTIATE_TEST_SUITE_P(
    Setups, HostileStateTest,
    testing::Values(HostileCase{"StateIsASymlink", false, false,
                                [](const std::string &path) {
                                  Target(path);
                                  // The relative link "target" resolves in the same folder, to the
                                  // file Target wrote.
                                  ASSERT_EQ(symlink("target", path.c_str()), 0);
                                },
                                ": is a symbolic link, not the state file"},
                    HostileCase{"StateIsADanglingSymlink", false, false,
                                [](const std::string &path) {
                                  Target(path);
                                  // A dangling link: a run that followed it could create "absent"
                                  // there.
                                  ASSERT_EQ(symlink("absent", path.c_str()), 0);
                                },
                                ": is a symbolic link, not the state file"},
                    HostileCase{"StateIsAFifo", false, false,
                                [](const std::string &path) {
                                  Target(path);
                                  // Opening a FIFO for reading would block until a writer came,
                                  // and the time bound catches that.
                                  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                                },
                                ": is not a regular file"},
                    HostileCase{"StateBelongsToAnotherUser", true, false,
                                [](const std::string &path) {
                                  Target(path);
                                  WriteFile(path, "1f\n");
                                  ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
                                },
                                ": belongs to another user"},
                    HostileCase{"FolderIsASymlink", false, true,
                                [](const std::string &folder) {
                                  Target(folder);
                                  // "." makes the folder name point back at the test's directory,
                                  // where target is.
                                  ASSERT_EQ(symlink(".", folder.c_str()), 0);
                                },
                                ": is a symbolic link, not a folder of the user's own"},
                    HostileCase{"FolderIsWorldWritable", false, true,
                                [](const std::string &folder) {
                                  Target(folder);
                                  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                                  // mkdir's mode is cut by the umask, so the world-writable bits
                                  // are set afterwards with chmod.
                                  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
                                  WriteFile(folder + "/state", "00\n");
                                },
                                ": others can write to it"},
                    // A grant by an access ACL: the mode's group bits are only its mask.
                    HostileCase{"FolderHasAnAclForAnotherUser", false, true,
                                [](const std::string &folder) {
                                  Target(folder);
                                  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                                  WriteFile(folder + "/state", "00\n");
                                  // The mask m::rwx lets user 4242's rwx entry take effect even
                                  // though g::--- shuts the owning group out, so the group bits of
                                  // the mode show only the mask. SetAccessAcl returns false where
                                  // the file system keeps no ACLs.
                                  if (!SetAccessAcl(folder,
                                                    "u::rwx,u:4242:rwx,g::---,m::rwx,o::---"))
                                    GTEST_SKIP() << "the file system of " << folder
                                                 << " keeps no access ACLs";
                                },
                                ": user 4242 can write to it"},
                    HostileCase{"FolderBelongsToAnotherUser", true, true,
                                [](const std::string &folder) {
                                  Target(folder);
                                  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                                  ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
                                },
                                ": belongs to another user"},
                    HostileCase{"FolderIsAFile", false, true,
                                [](const std::string &folder) {
                                  Target(folder);
                                  WriteFile(folder, "1f\n");
                                },
                                ": is not a folder"}));

// The default folder and file made under TMPDIR must be 0700 and 0600 and hold "1d\n" after
// /set=10.
TEST_F(SimulatorTest, TheFolderItCreatesIsTheUsersAlone) {
  ProcessOptions options;
  options.environment["LD_LIBRARY_PATH"] = SimulatorDirectory();
  options.environment["XDG_RUNTIME_DIR"] = std::nullopt;
  options.environment["TALV_SIM_STATE"] = std::nullopt;
  options.environment["TMPDIR"] = directory.path();
  ASSERT_EQ(RunAsUser({"/set=10"}, options).exitStatus, 0);
  const std::string folder = directory / ("talv-sim-" + std::to_string(RunUser()));
  struct stat status = {};
  ASSERT_EQ(lstat(folder.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat((folder + "/state").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(folder + "/state"), "1d\n");
}

// A run as root takes no state file or folder from its environment, which may be another
// user's (su without "-", a script): it creates nothing there and changes nothing.
TEST_F(SimulatorTest, ARunAsRootTakesNoPlaceFromItsEnvironment) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a run as root needs root";
  const std::string absent = directory / "absent", empty = directory / "empty";
  WriteFile(empty, "");
  // Each path is tried with a read and with a write. Afterwards the absent file must still be
  // absent and the empty one still empty.
  for (const std::string &path : {absent, empty}) {
    for (const char *argument : {"/get", "/set=00"}) {
      ProcessOptions options;
      options.environment["LD_LIBRARY_PATH"] = SimulatorDirectory();
      options.environment["TALV_SIM_STATE"] = path;
      const ProcessResult result = Velmira({argument}, "", options);
      EXPECT_EQ(result.standardOutput, "") << path << " " << argument;
      EXPECT_EQ(result.standardError,
                std::string("TALV.dll (simulator): TALV_SIM_STATE is set: a run as root or with "
                            "privileges keeps the simulator's state in a folder of its own "
                            "alone; unset the variable\n") +
                    kRefusedLine);
      EXPECT_EQ(result.exitStatus, 1);
    }
  }
  EXPECT_FALSE(FileExists(absent));
  EXPECT_EQ(ReadFile(empty), "");

  // XDG_RUNTIME_DIR and TMPDIR are passed over: the state is in root's own folder in /tmp.
  const std::string runtime = directory / "runtime", temporary = directory / "tmp";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
  ProcessOptions options;
  options.environment["LD_LIBRARY_PATH"] = SimulatorDirectory();
  options.environment["TALV_SIM_STATE"] = std::nullopt;
  options.environment["XDG_RUNTIME_DIR"] = runtime;
  options.environment["TMPDIR"] = temporary;
  // /get succeeds while both folders stay empty, so the state went somewhere other than either of
  // them.
  EXPECT_EQ(Velmira({"/get"}, "", options).exitStatus, 0);
  for (const std::string &folder : {runtime, temporary}) {
    // A directory_iterator equal to the end iterator means the folder has no entries.
    const std::filesystem::directory_iterator entries(folder);
    EXPECT_EQ(entries, std::filesystem::directory_iterator()) << folder << " is not empty";
  }
}

TEST_F(SimulatorTest, ALockHeldForTooLongIsARefusalNotAHang) {
  WriteFile(StatePath(), "1f\n");
  // Reading is enough for flock, which locks the open file whatever its access mode.
  const int holder = open(StatePath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // This process keeps the exclusive lock for the whole run, so every lock attempt the run makes
  // fails until it gives up.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult result = Run({"/get"});
  const auto waited = std::chrono::steady_clock::now() - started;
  // Closing the descriptor releases the lock.
  close(holder);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "TALV.dll (simulator): " + StatePath() +
                                      ": another process has held it locked for too long\n" +
                                      kRefusedLine);
  EXPECT_EQ(result.exitStatus, 1);
  // The run waited at least 1900 ms before refusing, and less than the scaled 10000 ms bound.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(Scaled(10000)));
}

// Uses no fixture: sim::UpdateState runs directly in two forked children against one file.
TEST(SimulatorStateTest, ConcurrentUpdatesLoseNothing) {
  TemporaryDirectory directory;
  const std::string path = directory / "state";
  // Two processes flip one bit each many times; a lost update would leave a bit cleared.
  pid_t children[2];
  for (int bit = 0; bit < 2; ++bit) {
    children[bit] = fork();
    if (children[bit] == 0) {
      std::string error;
      // Child 0 uses mask 1 and child 1 uses mask 2.
      const auto mask = static_cast<std::uint8_t>(1 << bit);
      bool ok = true;
      // Even passes write 0 under the mask and odd passes write the mask. The last pass, i = 399,
      // is odd, so each child ends by setting its bit, and a lost update would show as a cleared
      // bit. The loop stops at the first failure.
      for (int i = 0; i < 400 && ok; ++i)
        ok = sim::UpdateState(path, i % 2 == 0 ? 0 : mask, mask, &error);
      // _exit leaves the child without running the parent's atexit handlers or flushing its stdio
      // buffers a second time.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Both children's bits are set in the final state.
  EXPECT_EQ(ReadFile(path), "1f\n");
}

} // namespace
