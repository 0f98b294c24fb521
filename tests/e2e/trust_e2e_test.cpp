// Whose TALV.dll velmira loads, run as root and as a second user. Each run sees accounts of the
// test's own: a passwd and a group file made for the case are bound over /etc/passwd and
// /etc/group in a mount namespace of the run's own (as_account.sh), so that the members of a group
// and the users' primary groups are what the case says, whatever the machine has.
#include "tests/e2e/e2e_fixture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kUser = 4201;  // velmira-u, in its own group velmira-u (4201)
constexpr uid_t kOther = 4202; // velmira-x, in its own group velmira-x (4202)
constexpr gid_t kTeam = 4203;  // velmira-team: nobody's primary group

/// The members that the group file lists, each a comma-separated list of user names.
struct Members {
  std::string root;
  std::string user; // of velmira-u
  std::string team; // of velmira-team
};

enum class Runner { Root, User };

/// The test's folder, which both runners may enter: `tmp` in it is sticky and open to all, as
/// /tmp is, `home` is the user's, `lib` holds a library of root's; velmira is in `bin`, with no
/// TALV.dll beside it.
class World {
public:
  World() {
    Check(chmod(m_folder.path().c_str(), 0755) == 0, "chmod");
    Folder("tmp", 0, 0, 01777);
    Folder("home", kUser, kUser, 0755);
    Folder("home/keep", kUser, kUser, 0755);
    Folder("lib", 0, 0, 0755);
    Library("lib/TALV.dll", 0, 0, 0644);
    Folder("bin", 0, 0, 0755);
    CopyFile(VELMIRA_EXE, *this / "bin/velmira");
  }

  std::string operator/(const std::string &name) const { return m_folder / name; }

  void Folder(const std::string &name, uid_t uid, gid_t gid, mode_t mode) const {
    Check(mkdir((*this / name).c_str(), 0700) == 0, "mkdir");
    Own(name, uid, gid, mode);
  }

  void Library(const std::string &name, uid_t uid, gid_t gid, mode_t mode) const {
    CopyFile(VELMIRA_RECORDER_LIB, *this / name);
    Own(name, uid, gid, mode);
  }

  /// Runs `action` as the user, as a process of its own; false when it failed.
  static bool AsUser(const std::function<bool()> &action) {
    const pid_t child = fork();
    if (child == 0)
      _exit(BecomeUser(kUser) && action() ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && status == 0;
  }

  /// Runs velmira /get as `runner`, with the accounts that `members` gives and the absolute
  /// LD_LIBRARY_PATH `searched`.
  ProcessResult Run(Runner runner, const Members &members, const std::string &searched) const {
    WriteFile(*this / "passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                "velmira-u:x:4201:4201::/nonexistent:/bin/sh\n"
                                "velmira-x:x:4202:4202::/nonexistent:/bin/sh\n"
                                "nobody:x:65534:65534::/nonexistent:/bin/sh\n");
    WriteFile(*this / "group", "root:x:0:" + members.root + "\nvelmira-u:x:4201:" + members.user +
                                   "\nvelmira-x:x:4202:\nvelmira-team:x:4203:" + members.team +
                                   "\nnogroup:x:65534:\n");
    const uid_t owner = runner == Runner::User ? kUser : 0;
    Check(mkdir((*this / "log").c_str(), 0700) == 0 || errno == EEXIST, "mkdir");
    Own("log", owner, owner, 0700);
    ProcessOptions options;
    options.environment["LD_LIBRARY_PATH"] = searched;
    options.environment["LD_PRELOAD"] = std::nullopt;
    options.environment["TALV_RECORDER_LOG"] = LogPath();
    options.environment["TALV_RECORDER_READS"] = "1f";
    const char *id = runner == Runner::User ? "4201" : "0";
    return RunProcess(
        "/bin/bash",
        {VELMIRA_AS_ACCOUNT, *this / "passwd", *this / "group", id, *this / "bin/velmira", "/get"},
        options);
  }

  std::string LogPath() const { return *this / "log/requests.log"; }

private:
  static void Check(bool ok, const char *what) {
    if (!ok)
      throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
  }

  void Own(const std::string &name, uid_t uid, gid_t gid, mode_t mode) const {
    Check(lchown((*this / name).c_str(), uid, gid) == 0, "chown");
    Check(chmod((*this / name).c_str(), mode) == 0, "chmod");
  }

  TemporaryDirectory m_folder;
};

struct TrustCase {
  const char *name;
  Runner runner;
  Members members;
  std::function<void(const World &)> plant;
  std::string searched; // LD_LIBRARY_PATH, in the world
  std::string refused;  // what the reason names, in the world; empty: the library loads
  std::string reason;
  const char *acl = nullptr; // given to `aclOn`, in the world, after planting
  const char *aclOn = nullptr;
};

void PrintTo(const TrustCase &c, std::ostream *os) { *os << c.name; }

constexpr char kOpenFolder[] = "in a folder where others can create entries";
constexpr char kLinkInOpenFolder[] = "a symbolic link in a folder where others can create entries";

class TrustTest : public testing::TestWithParam<TrustCase> {};

TEST_P(TrustTest, LoadsOnlyWhatNobodyElseCouldHavePutThere) {
  if (geteuid() != 0)
    GTEST_SKIP() << "accounts of the test's own and a second user need root";
  const ProcessResult probe =
      RunProcess("/bin/bash", {VELMIRA_AS_ACCOUNT, "/etc/passwd", "/etc/group", "0", "true"});
  if (probe.exitStatus != 0)
    GTEST_SKIP() << probe.standardError;
  const TrustCase &c = GetParam();
  World world;
  c.plant(world);
  if (c.acl != nullptr && !SetAccessAcl(world / c.aclOn, c.acl))
    GTEST_SKIP() << "the file system of " << world / c.aclOn << " keeps no access ACLs";

  const ProcessResult result = world.Run(c.runner, c.members, world / c.searched);
  if (c.refused.empty()) {
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.standardOutput, "Wireless feature is On.\nBluetooth feature is On.\n");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(ReadFile(world.LogPath()), std::string(kReadRequest) + "\n");
  } else {
    EXPECT_EQ(result.standardError, "velmira: TALV.dll ERROR!\n" + world / c.refused + ": " +
                                        c.reason + "; TALV.dll there is not loaded\n");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_FALSE(FileExists(world.LogPath())) << "the library was loaded";
  }
}

/// A root-owned copy of the library in the user's own folder, as `sudo cp` or `sudo make
/// install` leave them, which the user then renames to `to`.
void RootsFileRenamedByTheUser(const World &world, const std::string &to) {
  world.Library("home/keep/old.so", 0, 0, 0644);
  ASSERT_TRUE(World::AsUser([&] {
    return std::rename((world / "home/keep/old.so").c_str(), (world / to).c_str()) == 0;
  }));
}

/// A root-owned link to root's library (or `target`) in the user's folder, renamed by the user.
void RootsLinkRenamedByTheUser(const World &world, const std::string &target,
                               const std::string &to) {
  ASSERT_EQ(symlink((world / target).c_str(), (world / "home/keep/link").c_str()), 0);
  ASSERT_TRUE(World::AsUser(
      [&] { return std::rename((world / "home/keep/link").c_str(), (world / to).c_str()) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustTest,
    testing::Values(
        // A sticky folder that others can write to is only passed through.
        TrustCase{"RootsFileThatTheUserRenamedIntoAStickyFolder",
                  Runner::Root,
                  {},
                  [](const World &w) { RootsFileRenamedByTheUser(w, "tmp/TALV.dll"); },
                  "tmp",
                  "tmp/TALV.dll",
                  kOpenFolder},
        TrustCase{
            "RootsLinkThatTheUserRenamedIntoAStickyFolder",
            Runner::Root,
            {},
            [](const World &w) { RootsLinkRenamedByTheUser(w, "lib/TALV.dll", "tmp/TALV.dll"); },
            "tmp",
            "tmp/TALV.dll",
            kLinkInOpenFolder},
        TrustCase{"RootsFolderLinkThatTheUserRenamedIntoAStickyFolder",
                  Runner::Root,
                  {},
                  [](const World &w) { RootsLinkRenamedByTheUser(w, "lib", "tmp/lib"); },
                  "tmp/lib",
                  "tmp/lib",
                  kLinkInOpenFolder},
        TrustCase{"TheUsersOwnFileInAStickyFolder",
                  Runner::User,
                  {},
                  [](const World &w) { w.Library("tmp/TALV.dll", kUser, kUser, 0644); },
                  "tmp",
                  "tmp/TALV.dll",
                  kOpenFolder},
        TrustCase{"AStickyFolderInAStickyFolder",
                  Runner::Root,
                  {},
                  [](const World &w) {
                    w.Folder("tmp/open", 0, 0, 01777);
                    w.Folder("tmp/open/lib", 0, 0, 0700);
                    w.Library("tmp/open/lib/TALV.dll", 0, 0, 0644);
                  },
                  "tmp/open/lib",
                  "tmp/open",
                  kOpenFolder},
        // mktemp -d: a folder that nobody else may write to, in a sticky folder.
        TrustCase{"RootsPrivateFolderInAStickyFolder",
                  Runner::Root,
                  {},
                  [](const World &w) {
                    w.Folder("tmp/tmp.root", 0, 0, 0700);
                    w.Library("tmp/tmp.root/TALV.dll", 0, 0, 0644);
                  },
                  "tmp/tmp.root",
                  "",
                  ""},
        TrustCase{"TheUsersPrivateFolderInAStickyFolder",
                  Runner::User,
                  {},
                  [](const World &w) {
                    w.Folder("tmp/tmp.user", kUser, kUser, 0700);
                    w.Library("tmp/tmp.user/TALV.dll", kUser, kUser, 0644);
                  },
                  "tmp/tmp.user",
                  "",
                  ""},
        // Debian's user-private groups with umask 002: the user's group is the user's alone.
        TrustCase{"TheUsersPrivateGroupWithUmask002",
                  Runner::User,
                  {},
                  [](const World &w) {
                    w.Folder("home/dev", kUser, kUser, 02775);
                    w.Folder("home/dev/lib", kUser, kUser, 02775);
                    w.Library("home/dev/lib/TALV.dll", kUser, kUser, 0664);
                  },
                  "home/dev/lib",
                  "",
                  ""},
        TrustCase{"TheUsersGroupWithAnotherMember",
                  Runner::User,
                  {"", "velmira-x", ""},
                  [](const World &w) {
                    w.Folder("home/dev", kUser, kUser, 02775);
                    w.Library("home/dev/TALV.dll", kUser, kUser, 0644);
                  },
                  "home/dev",
                  "home/dev",
                  "group velmira-u can write to it"},
        TrustCase{"AGroupThatIsAnotherUsersPrimaryGroup",
                  Runner::User,
                  {},
                  [](const World &w) {
                    w.Folder("home/dev", kUser, kUser, 0755);
                    w.Library("home/dev/TALV.dll", kUser, kOther, 0664);
                  },
                  "home/dev",
                  "home/dev/TALV.dll",
                  "group velmira-x can write to it"},
        TrustCase{"AGroupOfRootAndTheUser",
                  Runner::User,
                  {"", "", "velmira-u,root"},
                  [](const World &w) {
                    w.Folder("home/dev", kUser, kTeam, 0775);
                    w.Library("home/dev/TALV.dll", 0, kTeam, 0664);
                  },
                  "home/dev",
                  "",
                  ""},
        // Group root is root's only while nobody else is a member.
        TrustCase{"GroupRootWithRootAlone",
                  Runner::Root,
                  {},
                  [](const World &w) {
                    w.Folder("opt", 0, 0, 0775);
                    w.Library("opt/TALV.dll", 0, 0, 0664);
                  },
                  "opt",
                  "",
                  ""},
        TrustCase{"GroupRootWithAnotherMember",
                  Runner::Root,
                  {"velmira-x", "", ""},
                  [](const World &w) {
                    w.Folder("opt", 0, 0, 0775);
                    w.Library("opt/TALV.dll", 0, 0, 0644);
                  },
                  "opt",
                  "opt",
                  "group root can write to it"},
        TrustCase{"GroupRootWithTheUserForTheUser",
                  Runner::User,
                  {"velmira-u", "", ""},
                  [](const World &w) {
                    w.Folder("opt", 0, 0, 0755);
                    w.Library("opt/TALV.dll", 0, 0, 0664);
                  },
                  "opt",
                  "",
                  ""},
        TrustCase{"AnotherUsersFile",
                  Runner::User,
                  {},
                  [](const World &w) {
                    w.Folder("home/dev", kUser, kUser, 0755);
                    w.Library("home/dev/TALV.dll", kOther, kOther, 0644);
                  },
                  "home/dev",
                  "home/dev/TALV.dll",
                  "belongs to another user"},
        // Access ACLs: a named group counts by its members, as the owning group does.
        TrustCase{"AnAclThatLetsAnotherUserWrite",
                  Runner::User,
                  {},
                  [](const World &w) {
                    w.Folder("home/dev", kUser, kUser, 0755);
                    w.Library("home/dev/TALV.dll", kUser, kUser, 0644);
                  },
                  "home/dev",
                  "home/dev/TALV.dll",
                  "user velmira-x can write to it",
                  "u::rw-,u:4202:rw-,g::r--,m::rw-,o::r--",
                  "home/dev/TALV.dll"},
        TrustCase{"AnAclThatLetsAGroupWithAnotherMemberWrite",
                  Runner::User,
                  {"", "", "velmira-x"},
                  [](const World &w) {
                    w.Folder("home/dev", kUser, kUser, 0755);
                    w.Library("home/dev/TALV.dll", kUser, kUser, 0644);
                  },
                  "home/dev",
                  "home/dev",
                  "group velmira-team can write to it",
                  "u::rwx,g::r-x,g:4203:rwx,m::rwx,o::r-x",
                  "home/dev"},
        TrustCase{"AnAclThatLetsTheUsersOwnGroupWrite",
                  Runner::User,
                  {},
                  [](const World &w) {
                    w.Folder("opt", 0, 0, 0755);
                    w.Library("opt/TALV.dll", 0, 0, 0644);
                  },
                  "opt",
                  "",
                  "",
                  "u::rwx,g::r-x,g:4201:rwx,m::rwx,o::r-x",
                  "opt"}),
    [](const auto &info) { return std::string(info.param.name); });

/// Runs velmira /get, with the absolute LD_LIBRARY_PATH `searched`, as the user in a user
/// namespace of the user's own that maps root to root and the user to the overflow id, 65534:
/// every other user's files show as owned by 65534 there, the id the run has. The namespace is
/// made by the user, without privileges; root writes its maps. Nothing when the kernel lets
/// the user make none, with the reason in `why`.
std::optional<ProcessResult> RunAsTheOverflowId(const World &world, const std::string &searched,
                                                std::string *why) {
  int made[2], mapped[2];
  if (pipe2(made, O_CLOEXEC) != 0 || pipe2(mapped, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const std::string out = world / "log/out", err = world / "log/err";
  const pid_t child = fork();
  if (child == 0) {
    const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int cause = 0;
    if (output < 0 || errors < 0 || dup2(output, 1) < 0 || dup2(errors, 2) < 0 ||
        !BecomeUser(kUser) || unshare(CLONE_NEWUSER) != 0)
      cause = errno != 0 ? errno : EINVAL;
    (void)!write(made[1], &cause, sizeof cause);
    char go = 0;
    if (cause != 0 || read(mapped[0], &go, 1) != 1)
      _exit(125);
    setenv("LD_LIBRARY_PATH", searched.c_str(), 1);
    unsetenv("LD_PRELOAD");
    setenv("TALV_RECORDER_LOG", world.LogPath().c_str(), 1);
    setenv("TALV_RECORDER_READS", "1f", 1);
    const std::string program = world / "bin/velmira";
    execl(program.c_str(), program.c_str(), "/get", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(made[1]);
  close(mapped[0]);
  int cause = -1;
  const bool ready = read(made[0], &cause, sizeof cause) == sizeof cause && cause == 0;
  close(made[0]);
  if (ready) {
    for (const char *map : {"uid_map", "gid_map"})
      WriteFile("/proc/" + std::to_string(child) + "/" + map, "0 0 1\n65534 4201 1\n");
    (void)!write(mapped[1], "1", 1);
  }
  close(mapped[1]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!ready) {
    *why = std::string("the kernel lets a user make no user namespace: ") + std::strerror(cause);
    return std::nullopt;
  }
  ProcessResult result;
  result.standardOutput = ReadFile(out);
  result.standardError = ReadFile(err);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// In a user namespace that maps the user to the overflow id, another user's TALV.dll shows as
// the user's own: files of that id are nobody's own, and it is refused.
TEST(TrustUserNamespaceTest, AnotherUsersLibraryIsRefusedToTheOverflowId) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a second user, and the namespace's maps written from outside, need root";
  World world;
  world.Folder("log", kUser, kUser, 0700);
  world.Folder("opt", 0, 0, 0755);
  world.Library("opt/TALV.dll", kOther, kOther, 0644);
  std::string why;
  const std::optional<ProcessResult> result = RunAsTheOverflowId(world, world / "opt", &why);
  if (!result)
    GTEST_SKIP() << why;
  EXPECT_EQ(result->standardError, "velmira: TALV.dll ERROR!\n" + world / "opt/TALV.dll" +
                                       ": belongs to another user; TALV.dll there is not loaded\n");
  EXPECT_EQ(result->standardOutput, "");
  EXPECT_EQ(result->exitStatus, 1);
  EXPECT_FALSE(FileExists(world.LogPath())) << "the library was loaded";
}

} // namespace
