// The notification of the companion program, with velmira and the companion as separate
// processes. Each test has a runtime folder of its own, so the companion's names are its own.
#include "companion/linux/companion.h"
#include "platform/companion_folder_posix.h"
#include "tests/e2e/e2e_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kBothEnabled[] = "Enable Wireless feature.\nEnable Bluetooth feature.\n";

class CompanionTest : public VelmiraProcessTest {
protected:
  void SetUp() override {
    Install();
    UseEnvironment("XDG_RUNTIME_DIR", runtime.path().c_str());
  }
  void TearDown() override {
    for (const auto &[name, value] : m_saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  /// Sets (or with null, removes) a variable of this process and of the processes it starts.
  void UseEnvironment(const char *name, const char *value) {
    const char *old = std::getenv(name);
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

  static std::unique_ptr<companion::CompanionWindow> Window() {
    std::string error;
    auto window = companion::CompanionWindow::Register(&error);
    EXPECT_TRUE(window) << error;
    return window;
  }

  static std::unique_ptr<companion::NotifyEvent> Event(companion::ResetMode mode) {
    std::string error;
    auto event = companion::NotifyEvent::Create(mode, &error);
    EXPECT_TRUE(event) << error;
    return event;
  }

  /// The path of the socket `name` in the companion folder of this test's user.
  static std::string SocketPath(const char *name) {
    platform::SocketAddress address;
    std::string error;
    EXPECT_TRUE(
        platform::CompanionSocketAddress(name, platform::FolderUse::Create, &address, &error))
        << error;
    return address.path();
  }

  /// A socket of `type` bound to `path`, left open: -1 on failure.
  static int BoundSocket(int type, const std::string &path) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(fd, 1) != 0)) {
      close(fd);
      return -1;
    }
    return fd;
  }

  TemporaryDirectory runtime;

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(CompanionTest, ACompanionProcessIsWokenOnceBySwitching) {
  BackgroundProcess companionProcess(VELMIRA_COMPANION_EXE,
                                     {"--count", "1", "--timeout", ScaledSeconds(10)});
  ASSERT_EQ(companionProcess.ReadLine(5000), "ready");

  const ProcessResult result = Velmira({"/set=11"});
  EXPECT_EQ(result.standardOutput, kBothEnabled);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(companionProcess.ReadLine(5000), "signalled");
  EXPECT_EQ(companionProcess.Wait(), 0);
}

TEST_F(CompanionTest, AnAutomaticResetEventIsReleasedOnceAndResets) {
  auto window = Window();
  auto event = Event(companion::ResetMode::Automatic);
  ASSERT_EQ(Velmira({"/set=11"}).exitStatus, 0);
  EXPECT_TRUE(event->Wait(5000));
  EXPECT_FALSE(event->Wait(100));
}

TEST_F(CompanionTest, AManualResetEventStaysSignalledUntilReset) {
  auto window = Window();
  auto event = Event(companion::ResetMode::Manual);
  ASSERT_EQ(Velmira({"/set=00"}, "00").exitStatus, 0);
  EXPECT_TRUE(event->Wait(5000));
  EXPECT_TRUE(event->Wait(0));
  event->Reset();
  EXPECT_FALSE(event->Wait(100));
}

TEST_F(CompanionTest, VelmiraLeavesNothingBehindWhenNobodyHoldsTheEvent) {
  auto window = Window();
  ASSERT_EQ(Velmira({"/set=11"}).exitStatus, 0);
  EXPECT_FALSE(FileExists(SocketPath(companion::kEventName)));
  EXPECT_TRUE(Event(companion::ResetMode::Automatic));
}

TEST_F(CompanionTest, AnEndedCompanionTakesItsNamesAlong) {
  const std::string windowPath = SocketPath(companion::kWindowClass);
  {
    auto window = Window();
    auto event = Event(companion::ResetMode::Automatic);
    EXPECT_TRUE(FileExists(windowPath));
  }
  EXPECT_FALSE(FileExists(windowPath));
  EXPECT_FALSE(FileExists(SocketPath(companion::kEventName)));
}

TEST_F(CompanionTest, ACompanionStoppedByASignalTakesItsNamesAlong) {
  {
    BackgroundProcess companionProcess(VELMIRA_COMPANION_EXE, {"--count", "0"});
    ASSERT_EQ(companionProcess.ReadLine(5000), "ready");
    EXPECT_TRUE(FileExists(SocketPath(companion::kWindowClass)));
  } // stopped with SIGTERM
  EXPECT_FALSE(FileExists(SocketPath(companion::kWindowClass)));
  EXPECT_FALSE(FileExists(SocketPath(companion::kEventName)));
}

TEST_F(CompanionTest, TheCompanionRefusesNumbersItCannotUse) {
  for (const std::vector<std::string> &arguments :
       std::vector<std::vector<std::string>>{{"--count", "abc"},
                                             {"--count", "-1"},
                                             {"--timeout", "xyz"},
                                             {"--timeout", "4294968"},
                                             {"--timeout"}}) {
    const ProcessResult result = RunProcess(VELMIRA_COMPANION_EXE, arguments);
    EXPECT_EQ(result.exitStatus, 2) << arguments[0];
    EXPECT_EQ(result.standardOutput, "") << arguments[0];
    EXPECT_TRUE(result.standardError.starts_with("usage: velmira-companion")) << arguments[0];
  }
}

// --help and --version answer on standard output, before anything else, as velmira's do.
TEST_F(CompanionTest, TheCompanionAnswersHelpAndVersion) {
  const std::string version = std::string("velmira-companion ") + VELMIRA_VERSION + "\n";
  for (const std::vector<std::string> &arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--notify", "--help"}}) {
    const ProcessResult result = RunProcess(VELMIRA_COMPANION_EXE, arguments);
    EXPECT_EQ(result.exitStatus, 0) << arguments.back();
    EXPECT_TRUE(result.standardOutput.starts_with(
        "usage: velmira-companion [--notify]\nShows a desktop notification whenever the Wi-Fi "
        "or Bluetooth radios change"))
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("  -V, --version "), std::string::npos);
    EXPECT_EQ(result.standardError, "") << arguments.back();
  }
  for (const char *option : {"--version", "-V"}) {
    const ProcessResult result = RunProcess(VELMIRA_COMPANION_EXE, {option});
    EXPECT_EQ(result.exitStatus, 0) << option;
    EXPECT_EQ(result.standardOutput, version) << option;
    EXPECT_EQ(result.standardError, "") << option;
  }
  EXPECT_FALSE(FileExists(SocketPath(companion::kWindowClass)));
}

// A second companion of the same user says that one runs already, and leaves it alone.
TEST_F(CompanionTest, ASecondCompanionSaysThatOneIsAlreadyRunning) {
  BackgroundProcess first(VELMIRA_COMPANION_EXE, {"--count", "1", "--timeout", ScaledSeconds(10)});
  ASSERT_EQ(first.ReadLine(5000), "ready");
  const ProcessResult second = RunProcess(VELMIRA_COMPANION_EXE, {"--count", "1"});
  EXPECT_EQ(second.standardOutput, "");
  EXPECT_EQ(second.standardError,
            "velmira-companion: another velmira-companion is already running for this user\n");
  EXPECT_EQ(second.exitStatus, 2);
  ASSERT_EQ(Velmira({"/set=11"}).exitStatus, 0);
  EXPECT_EQ(first.ReadLine(5000), "signalled");
  EXPECT_EQ(first.Wait(), 0);
}

TEST_F(CompanionTest, ABuildWithoutNotificationsRefusesNotifyBeforeRegistering) {
  if (VELMIRA_NOTIFICATIONS)
    GTEST_SKIP() << "this build has desktop notifications: companion_notify tests --notify";
  const ProcessResult result = RunProcess(VELMIRA_COMPANION_EXE, {"--notify"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            "velmira-companion: built without desktop notifications (they need libsystemd); "
            "--signals prints velmira's signals instead\n");
  EXPECT_FALSE(FileExists(SocketPath(companion::kWindowClass)));
}

TEST_F(CompanionTest, SocketsLeftByACrashedCompanionAreReplaced) {
  for (const char *name : {companion::kWindowClass, companion::kEventName})
    close(BoundSocket(SOCK_DGRAM, SocketPath(name))); // the file stays, nobody behind it
  ASSERT_EQ(Velmira({"/set=11"}).exitStatus, 0);      // nobody to find, nothing to report

  auto window = Window();
  auto event = Event(companion::ResetMode::Automatic);
  ASSERT_EQ(Velmira({"/set=11"}).exitStatus, 0);
  EXPECT_TRUE(event->Wait(5000));
}

TEST_F(CompanionTest, OtherActionsAndAnAbsentCompanionSignalNothing) {
  auto event = Event(companion::ResetMode::Automatic);
  ASSERT_EQ(Velmira({"/set=11"}).exitStatus, 0); // no window: the companion is not running
  auto window = Window();
  for (const char *option : {"/get", "/?", "/skip"})
    ASSERT_EQ(Velmira({option}).exitStatus, 0);
  EXPECT_FALSE(event->Wait(100));
}

TEST_F(CompanionTest, ANameHeldByAnotherKindOfObjectFailsAfterTheWrites) {
  auto window = Window();
  const int impostor = BoundSocket(SOCK_STREAM, SocketPath(companion::kEventName));
  ASSERT_GE(impostor, 0);

  const ProcessResult result = Velmira({"/set=11"});
  close(impostor);
  EXPECT_EQ(result.standardOutput, kBothEnabled);
  EXPECT_EQ(result.standardError, "velmira: cannot create or open the event VelmiraNotifyEvent: "
                                  "the name is held by an object of another kind\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(Requests().size(), 5u);
}

TEST_F(CompanionTest, ACompanionFolderOpenToOthersIsNotUsed) {
  const std::string folder = runtime / "velmira";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
  std::string error;
  EXPECT_FALSE(companion::CompanionWindow::Register(&error));
  EXPECT_EQ(error, folder + ": is open to other users");
}

// An access ACL that names another user opens the folder as the group bits would: its mask is
// what the mode's group bits show.
TEST_F(CompanionTest, ACompanionFolderThatAnAclOpensIsNotUsed) {
  const std::string folder = runtime / "velmira";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const auto &[acl, reason] :
       {std::pair{"u::rwx,u:4242:rwx,g::---,m::rwx,o::---", ": user 4242 can write to it"},
        std::pair{"u::rwx,g::---,g:4242:r-x,m::r-x,o::---", ": is open to other users"}}) {
    if (!SetAccessAcl(folder, acl))
      GTEST_SKIP() << "the file system of " << folder << " keeps no access ACLs";
    std::string error;
    EXPECT_FALSE(companion::CompanionWindow::Register(&error)) << acl;
    EXPECT_EQ(error, folder + reason);
    const ProcessResult result = RunProcess(VELMIRA_COMPANION_EXE, {"--timeout", "1"});
    EXPECT_EQ(result.standardError, "velmira-companion: " + folder + reason + "\n");
    EXPECT_EQ(result.exitStatus, 2);
  }
}

// The companion's lines show control characters from outside as escapes.
TEST_F(CompanionTest, TheCompanionShowsControlCharactersAsEscapes) {
  const std::string named = runtime / "run\x1b]0;x\a";
  ASSERT_EQ(mkdir(named.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((named + "/velmira").c_str(), 0700), 0);
  ASSERT_EQ(chmod((named + "/velmira").c_str(), 0777), 0);
  ProcessOptions options;
  options.environment["XDG_RUNTIME_DIR"] = named;
  const ProcessResult result = RunProcess(VELMIRA_COMPANION_EXE, {"--timeout", "1"}, options);
  EXPECT_EQ(result.standardError, "velmira-companion: " + runtime.path() +
                                      "/run\\x1b]0;x\\x07/velmira: is open to other users\n");
  EXPECT_EQ(result.exitStatus, 2);
}

// A companion that was left running when its folder was removed (a logout, say) and ends after
// a newer one has made the folder anew takes only its own names along: the newer one still
// hears velmira. It ends by a signal, or by itself after the signal that it waited for.
TEST_F(CompanionTest, AnOlderCompanionLeavesANewerOnesNamesAlone) {
  for (const bool bySignal : {true, false}) {
    BackgroundProcess older(VELMIRA_COMPANION_EXE, {"--count", "1"});
    ASSERT_EQ(older.ReadLine(5000), "ready");
    // Reaches the older companion's event once its name is gone.
    const int reach = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    SocketPath(companion::kEventName).copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(connect(reach, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    std::filesystem::remove_all(runtime / "velmira");

    BackgroundProcess newer(VELMIRA_COMPANION_EXE,
                            {"--count", "1", "--timeout", ScaledSeconds(10)});
    ASSERT_EQ(newer.ReadLine(5000), "ready");
    if (bySignal) {
      older.Signal(SIGTERM);
      EXPECT_EQ(older.Wait(), 128 + SIGTERM);
    } else {
      const char signal = 1;
      ASSERT_EQ(send(reach, &signal, 1, 0), 1);
      EXPECT_EQ(older.ReadLine(5000), "signalled");
      EXPECT_EQ(older.Wait(), 0);
    }
    close(reach);
    EXPECT_TRUE(FileExists(SocketPath(companion::kWindowClass))) << bySignal;
    EXPECT_TRUE(FileExists(SocketPath(companion::kEventName))) << bySignal;
    const ProcessResult result = Velmira({"/set=11"});
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(newer.ReadLine(5000), "signalled") << bySignal;
    EXPECT_EQ(newer.Wait(), 0);
  }
}

// A second local user, as another account on the same machine meets the channel: the companion
// folders live side by side in a shared, sticky temporary folder (no runtime folder).
class SecondUserTest : public CompanionTest {
protected:
  // Not nobody: the overflow id, 65534, owns nothing of its own, not even a companion folder.
  static constexpr int kOtherUser = 4249;

  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "acting as a second user id needs root; run the tests as root to check "
                      "that other users can neither reach nor stand in for the companion";
    CompanionTest::SetUp();
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    UseEnvironment("XDG_RUNTIME_DIR", nullptr);
    UseEnvironment("TMPDIR", shared.path().c_str());
    // A copy of the companion that the other user can run.
    otherCompanion = shared / "velmira-companion";
    CopyFile(VELMIRA_COMPANION_EXE, otherCompanion);
    ASSERT_EQ(chmod(otherCompanion.c_str(), 0755), 0);
  }

  /// Runs `action` in a child process as the other user; its result is the exit status.
  template <typename Action> static int AsOtherUser(Action action) {
    const pid_t pid = fork();
    if (pid == 0)
      _exit(BecomeUser(kOtherUser) ? action() : 125);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string OurFolder() const { return shared / ("velmira-" + std::to_string(geteuid())); }

  TemporaryDirectory shared;
  std::string otherCompanion;
};

TEST_F(SecondUserTest, OnlyTheSameUsersCompanionIsWoken) {
  ProcessOptions asOther;
  asOther.userId = kOtherUser;
  BackgroundProcess theirs(otherCompanion, {"--count", "1", "--timeout", "2"}, asOther);
  ASSERT_EQ(theirs.ReadLine(5000), "ready");
  BackgroundProcess ours(VELMIRA_COMPANION_EXE, {"--count", "1", "--timeout", ScaledSeconds(10)});
  ASSERT_EQ(ours.ReadLine(5000), "ready");

  const ProcessResult result = Velmira({"/set=11"});
  EXPECT_EQ(result.standardOutput, kBothEnabled);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ours.ReadLine(5000), "signalled");
  EXPECT_EQ(theirs.ReadLine(5000), "timeout");
}

TEST_F(SecondUserTest, AnotherUserCannotReachTheCompanion) {
  auto window = Window();
  auto event = Event(companion::ResetMode::Automatic);
  const std::string eventPath = SocketPath(companion::kEventName);
  const int status = AsOtherUser([&] {
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    eventPath.copy(address.sun_path, sizeof address.sun_path - 1);
    const char signal = 1;
    const bool sent =
        sendto(fd, &signal, 1, 0, reinterpret_cast<sockaddr *>(&address), sizeof address) == 1;
    return !sent && errno == EACCES ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "the other user's datagram was not refused for want of access";
  EXPECT_FALSE(event->Wait(200));
}

TEST_F(SecondUserTest, AFolderMadeByAnotherUserIsNeitherSeenNorBlocking) {
  // The other user takes our folder's name first and puts a companion window and a stream
  // socket on the event's name in it, then stays.
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  const std::string folder = OurFolder();
  const pid_t squatter = fork();
  if (squatter == 0) {
    close(hold[1]);
    if (!BecomeUser(kOtherUser) || mkdir(folder.c_str(), 0755) != 0 ||
        BoundSocket(SOCK_DGRAM, folder + "/" + companion::kWindowClass) < 0 ||
        BoundSocket(SOCK_STREAM, folder + "/" + companion::kEventName) < 0)
      _exit(1);
    const char byte = 1;
    (void)!write(ready[1], &byte, 1);
    char ignored;
    (void)!read(hold[0], &ignored, 1); // until the test lets go
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the other user could not take the folder's name";

  const ProcessResult result = Velmira({"/set=11"});
  EXPECT_EQ(result.standardOutput, kBothEnabled);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0);
  std::string error;
  EXPECT_FALSE(companion::CompanionWindow::Register(&error));
  EXPECT_EQ(error, folder + ": belongs to another user");

  close(hold[1]);
  close(ready[0]);
  waitpid(squatter, nullptr, 0);
}

} // namespace
