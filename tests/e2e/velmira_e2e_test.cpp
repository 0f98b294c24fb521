/*
 * Runs the built velmira program as a child process and checks its standard output, standard
 * error, exit status and, through the recorder library, the requests it made. Install() puts a
 * library beside the program before a run; Install("") leaves none. The parameterized suite covers
 * argument forms with a working library. The single tests cover help and version without a
 * library, missing or broken libraries, the library search (LD_LIBRARY_PATH, LD_PRELOAD), the
 * command line limit, the error title, VELMIRA_DEBUG diagnostics, escaping of control characters
 * and silence toward the system log.
 */
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/expected_texts.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One table row: the arguments after the program name, the read answers handed to the library, the
// exact standard output and the exact ordered list of requests the library must record.
struct RunCase {
  const char *name;
  std::vector<std::string> arguments;
  // Comma-separated strings such as "1d,1d,1c" answer successive reads; "-" leaves reads
  // unanswered, as the Unanswered cases show.
  std::string reads;
  std::string output;
  std::vector<std::string> requests;
};

// Lets GoogleTest show a failing case by its name instead of dumping the struct.
void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class RunTest : public VelmiraProcessTest, public testing::WithParamInterface<RunCase> {};

// Every case must succeed with nothing on standard error. The request list is compared in order,
// so an extra, missing or reordered read or write fails the case.
TEST_P(RunTest, PrintsAndRequestsExactly) {
  Install();
  const RunCase &c = GetParam();
  const ProcessResult result = Velmira(c.arguments, c.reads);
  EXPECT_EQ(result.standardOutput, c.output);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(Requests(), c.requests);
}

// The final lambda names each instance after RunCase::name, so names must stay unique and valid
// test identifiers. In SwitchWirelessOn, "/set=10" with "1f" gives five requests: read, read,
// write, read, write. UsageLosesToReport shows /get winning over /?. NoOption shows that
// unrecognized words print nothing, request nothing and still exit 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunTest,
    testing::Values(
        RunCase{"Report",
                {"/get"},
                "1f",
                "Wireless feature is On.\nBluetooth feature is On.\n",
                {kReadRequest}},
        RunCase{"ReportMixedCase",
                {"/GeT"},
                "1c",
                "Wireless feature is Off.\nBluetooth feature is Off.\n",
                {kReadRequest}},
        RunCase{"ReportKillSwitch",
                {"/get"},
                "0f",
                "Kill Switch turns off.\nYou need to turn Kill Switch on.\n",
                {kReadRequest}},
        RunCase{"ReportSkip",
                {"/Skip", "/get"},
                "13",
                "Wireless feature is On.\nBluetooth feature is On.\n",
                {kReadRequest}},
        RunCase{"ReportUnanswered",
                {"/get"},
                "-",
                "Kill Switch turns off.\nCannot find Bluetooth device.\n",
                {kReadRequest}},
        RunCase{"SwitchWirelessOn",
                {"/set=10"},
                "1f",
                "Enable Wireless feature.\nDisable Bluetooth device.\n",
                {kReadRequest, kReadRequest, WriteRequest("1f"), kReadRequest, WriteRequest("1d")}},
        RunCase{"SwitchBluetoothOn",
                {"/set=01"},
                "1d,1d,1c",
                "Disable Wireless device.\nEnable Bluetooth feature.\n",
                {kReadRequest, kReadRequest, WriteRequest("1c"), kReadRequest, WriteRequest("1e")}},
        RunCase{"SwitchNothingFound",
                {"/set=11"},
                "00",
                "Cannot find Wireless device.\nCannot find Bluetooth device.\n",
                {kReadRequest}},
        RunCase{"SwitchUnanswered",
                {"/set=11"},
                "-",
                "Enable Wireless feature.\nCannot find Bluetooth device.\n",
                {kReadRequest, kReadRequest, WriteRequest("67")}},
        RunCase{"SwitchSplitArguments",
                {"/set=", "11"},
                "1f",
                "Disable Wireless device.\nEnable Bluetooth feature.\n",
                {kReadRequest, kReadRequest, WriteRequest("1e"), kReadRequest, WriteRequest("1f")}},
        RunCase{"Usage", {"/?"}, "1f", kUsageText, {}},
        RunCase{"UsageLosesToReport",
                {"/?", "/get"},
                "1f",
                "Wireless feature is On.\nBluetooth feature is On.\n",
                {kReadRequest}},
        RunCase{"NoArguments", {}, "1f", "", {}},
        RunCase{"NoOption", {"/setting", "/skip"}, "1f", "", {}},
        RunCase{"HelpBesideAnOption",
                {"--help", "/get"},
                "1f",
                "Wireless feature is On.\nBluetooth feature is On.\n",
                {kReadRequest}},
        RunCase{"VersionBesideSkip", {"-V", "/skip"}, "1f", "", {}},
        RunCase{"NotQuiteHelp", {"--helpme", "-hv"}, "1f", "", {}}),
    [](const auto &info) { return std::string(info.param.name); });

// --help and --version answer without the library, as long as the line holds no option.
TEST_F(VelmiraProcessTest, HelpAndVersionNeedNoLibrary) {
  // No library is installed, so any output here must come without loading one.
  Install("");
  const std::string version = std::string("velmira ") + VELMIRA_VERSION + "\n";
  // Covers a long flag in any letter case (--HELP), a flag found after a non-option word ("x") and
  // help winning over version when both are given.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help"}, kHelpText},  {{"-h"}, kHelpText}, {{"--HELP"}, kHelpText},
      {{"--version"}, version}, {{"-V"}, version},   {{"x", "--version"}, version},
      {{"-V", "-h"}, kHelpText}};
  for (const auto &[arguments, output] : cases) {
    // Traces the first argument, so the {"x", "--version"} case shows up as "x".
    SCOPED_TRACE(arguments[0]);
    const ProcessResult result = Velmira(arguments);
    EXPECT_EQ(result.standardOutput, output);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitStatus, 0);
  }
}

// With TALV_RECORDER_RESULTS set to -5, the output and exit status must match a normal report, so
// the call's return value decides neither.
TEST_F(VelmiraProcessTest, IgnoresTheLibrarysResult) {
  Install();
  ProcessOptions options;
  options.environment.emplace("TALV_RECORDER_RESULTS", "-5");
  const ProcessResult result = Velmira({"/get"}, "1f", options);
  EXPECT_EQ(result.standardOutput, "Wireless feature is On.\nBluetooth feature is On.\n");
  EXPECT_EQ(result.exitStatus, 0);
}

// Unlike --help, even /? and an empty command line fail with status 1 when no library is there.
// The NoArguments case shows that an empty line with a library exits 0.
TEST_F(VelmiraProcessTest, AMissingLibraryFailsEveryCommandLine) {
  Install("");
  for (const std::vector<std::string> &arguments :
       std::vector<std::vector<std::string>>{{"/get"}, {"/set=11"}, {"/?"}, {}}) {
    SCOPED_TRACE(arguments.empty() ? "(none)" : arguments[0]);
    const ProcessResult result = Velmira(arguments);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.exitStatus, 1);
    // Only the prefix is fixed; the rest is the system loader's own message.
    EXPECT_TRUE(result.standardError.starts_with("velmira: TALV.dll ERROR!\nTALV.dll: "))
        << result.standardError;
  }
}

TEST_F(VelmiraProcessTest, ALibraryWithoutTheEntryPointFails) {
  // This library loads but lacks TALVEvaluate, and the error must name that symbol.
  Install(VELMIRA_NO_ENTRY_LIB);
  const ProcessResult result = Velmira({"/get"});
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(result.standardError.starts_with("velmira: TALV.dll ERROR!\n"));
  EXPECT_NE(result.standardError.find("TALVEvaluate"), std::string::npos) << result.standardError;
}

TEST_F(VelmiraProcessTest, LibraryPathOverridesTheLibraryBesideTheProgram) {
  Install();
  TemporaryDirectory overrideDirectory;
  CopyFile(VELMIRA_NO_ENTRY_LIB, overrideDirectory / "TALV.dll");
  ProcessOptions options;
  // The override folder holds a library without the entry point, so the TALVEvaluate failure
  // proves the folder was searched before the program's own directory.
  options.environment["LD_LIBRARY_PATH"] = overrideDirectory.path();
  // Velmira() removes only variables the options do not set.
  const ProcessResult result = Velmira({"/get"}, "1f", options);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("TALVEvaluate"), std::string::npos);
}

TEST_F(VelmiraProcessTest, AdoptsALibraryAlreadyInTheProcess) {
  Install("");
  ProcessOptions options;
  // The recorder is preloaded and nothing is installed beside the program, so success means the
  // program used the module already in the process.
  options.environment["LD_PRELOAD"] = VELMIRA_RECORDER_LIB;
  // Under AddressSanitizer the preloaded library comes before its run time, which it allows.
  options.environment["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  const ProcessResult result = Velmira({"/get"}, "1c", options);
  EXPECT_EQ(result.standardOutput, "Wireless feature is Off.\nBluetooth feature is Off.\n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(Requests(), std::vector<std::string>{kReadRequest});
}

TEST_F(VelmiraProcessTest, ACommandLineOfTheLimitRunsAndOneLongerIsRefused) {
  Install();
  // "/get " plus an argument and its space: 259 bytes in all.
  ProcessResult result = Velmira({"/get", std::string(253, 'x')});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "Wireless feature is On.\nBluetooth feature is On.\n");

  // Deletes the recorder's log (the file that TALV_RECORDER_LOG names below) before the refused
  // run, so no requests from the first run remain in it.
  std::remove(LogPath().c_str());
  result = Velmira({"/get", std::string(254, 'x')});
  // A line of 260 exits with status 2 before any library request.
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            "velmira: the command line is 260 characters long; the limit is 259\n");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(VelmiraProcessTest, TheErrorTitleIsTheProgramsFileName) {
  // The copy has no TALV.dll beside it, so it fails. The title drops the ".bin" extension.
  CopyFile(VELMIRA_EXE, directory / "radios.bin");
  ProcessOptions options;
  // std::nullopt removes the variable from the child's environment.
  options.environment["LD_LIBRARY_PATH"] = std::nullopt;
  const ProcessResult result = RunProcess(directory / "radios.bin", {"/get"}, options);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(result.standardError.starts_with("radios: TALV.dll ERROR!\n"))
      << result.standardError;
}

// The diagnostics cost nothing unless asked for; VELMIRA_DEBUG shows each text as one line on
// standard error, a final line break dropped.
TEST_F(VelmiraProcessTest, WritesDiagnosticsToStandardErrorOnlyWhenAsked) {
  Install();
  // The echoed command line is lowercased and ends with a space even though the argument was
  // "/SET=01".
  const std::string asked = "velmira: debug: /set=01 \n"
                            "velmira: debug: loaded " +
                            directory.path() +
                            "/TALV.dll\n"
                            "velmira: debug: bluetooth=1, wireless=0\n"
                            "velmira: debug: Disable Wireless device.\n";
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, ""}, {"", ""}, {"1", asked}, {"no", asked}};
  for (const auto &[value, expected] : cases) {
    // Labels each assertion so a failure names the value tried.
    const std::string shown = value ? '"' + *value + '"' : "unset";
    ProcessOptions options;
    options.environment["VELMIRA_DEBUG"] = value;
    const ProcessResult result = Velmira({"/SET=01"}, "1f", options);
    EXPECT_EQ(result.standardOutput, "Disable Wireless device.\nEnable Bluetooth feature.\n")
        << shown;
    EXPECT_EQ(result.standardError, expected) << shown;
    EXPECT_EQ(result.exitStatus, 0) << shown;
  }
}

// VELMIRA_DEBUG tells where the library was looked for: each place passed over and why, once
// each (a relative or empty LD_LIBRARY_PATH entry is never searched for it, and the line says
// that the system's loader still searches it), and the library loaded.
TEST_F(VelmiraProcessTest, DiagnosticsNameEachPlacePassedOverAndTheLibraryLoaded) {
  Install();
  TemporaryDirectory empty;
  ProcessOptions options;
  // Runs inside the install directory so the relative entry "sim" would resolve to a real folder
  // holding a library.
  options.workingDirectory = directory.path();
  options.environment["VELMIRA_DEBUG"] = "1";
  // The relative entry names a folder that holds a library; it is not used.
  ASSERT_EQ(mkdir((directory / "sim").c_str(), 0755), 0);
  CopyFile(VELMIRA_NO_ENTRY_LIB, directory / "sim/TALV.dll");
  // "sim::<empty>" yields three entries: a relative one, an empty one and an absolute folder with
  // no library. Each gets one line, then the library beside the program loads.
  options.environment["LD_LIBRARY_PATH"] = "sim::" + empty.path();
  const ProcessResult result = Velmira({"/get"}, "1f", options);
  EXPECT_EQ(result.standardOutput, "Wireless feature is On.\nBluetooth feature is On.\n");
  EXPECT_EQ(result.standardError,
            "velmira: debug: /get \n"
            "velmira: debug: LD_LIBRARY_PATH entry \"sim\" skipped: a relative path; TALV.dll is "
            "never looked for in the current directory or its folders; the system's loader still "
            "looks there for the libraries that TALV.dll and its libraries need\n"
            "velmira: LD_LIBRARY_PATH entry \"sim\" holds TALV.dll but is relative, and only "
            "absolute entries are searched for it: write it as \"$PWD/sim\"\n"
            "velmira: debug: empty LD_LIBRARY_PATH entry skipped: TALV.dll is never looked for in "
            "the current directory; the system's loader still looks there for the libraries that "
            "TALV.dll and its libraries need\n"
            "velmira: debug: " +
                empty.path() +
                ": no TALV.dll there\n"
                "velmira: debug: loaded " +
                directory.path() + "/TALV.dll\n");
  EXPECT_EQ(result.exitStatus, 0);
}

// Text from outside reaches standard error with its control characters made visible: arguments
// in the diagnostics, a folder's name in the loader's message, the program's own file name.
TEST_F(VelmiraProcessTest, ShowsControlCharactersFromOutsideAsEscapes) {
  Install();
  ProcessOptions options;
  options.environment["VELMIRA_DEBUG"] = "1";
  // ESC, CR and BEL appear as \x1b, \r and \x07: CR gets its short escape, the others a hex
  // escape. The debug lines also show each character after "/set=" parsed by position.
  const ProcessResult debug = Velmira({"/set=1\x1b\r\a"}, "1f", options);
  EXPECT_EQ(debug.standardError, "velmira: debug: /set=1\\x1b\\r\\x07 \n"
                                 "velmira: debug: loaded " +
                                     directory.path() +
                                     "/TALV.dll\n"
                                     "velmira: debug: bluetooth=\\x1b, wireless=1\n"
                                     "velmira: debug: wireless == DEVICEOPENED\n");
  EXPECT_EQ(debug.exitStatus, 0);

  // A folder name carrying an escape sequence, holding a file that is not a library, so the
  // loader's error message contains the folder's path.
  const std::string folder = directory / "lib\x1b[31m";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteFile(folder + "/TALV.dll", "not a library\n");
  // The program's own name carries an escape too, and the error title must show it escaped.
  const std::string program = directory / "vel\x1b[8mmira";
  CopyFile(VELMIRA_EXE, program);
  options.environment["LD_LIBRARY_PATH"] = folder;
  options.environment["VELMIRA_DEBUG"] = std::nullopt;
  const ProcessResult loader = RunProcess(program, {"/get"}, WithRecorder("1f", options));
  EXPECT_EQ(loader.standardError, "vel\\x1b[8mmira: TALV.dll ERROR!\n" + directory.path() +
                                      "/lib\\x1b[31m/TALV.dll: file too short\n");
  EXPECT_EQ(loader.exitStatus, 1);
}

// Nothing reaches the system log, diagnostics asked for or not: a socket of the test's own
// stands in for /dev/log in a mount namespace, and hears nothing.
TEST_F(VelmiraProcessTest, NeverWritesToTheSystemLog) {
  // Mounting a private /dev needs root, so the test is skipped otherwise.
  if (geteuid() != 0)
    GTEST_SKIP() << "a mount namespace with a /dev of the test's own needs root";
  // Also skipped where unshare cannot create a mount namespace.
  if (RunProcess("/usr/bin/unshare", {"--mount", "true"}).exitStatus != 0)
    GTEST_SKIP() << "this machine makes no mount namespace";
  Install();
  const std::string socketPath = directory / "log";
  // A datagram socket bound at a path inside the test directory. In the namespace, /dev becomes an
  // empty tmpfs and /dev/log a link to this socket; sh receives its path as $0.
  const int receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

  // Runs once with diagnostics off and once with them on.
  for (const char *debug : {"", "1"}) {
    ProcessOptions options;
    options.workingDirectory = directory.path();
    // Unset, so the library is found beside ./velmira in the working directory.
    options.environment["LD_LIBRARY_PATH"] = std::nullopt;
    options.environment["TALV_RECORDER_LOG"] = LogPath();
    options.environment["VELMIRA_DEBUG"] = debug;
    const ProcessResult result = RunProcess(
        "/usr/bin/unshare",
        {"--mount", "--propagation", "private", "sh", "-c",
         "mount -t tmpfs none /dev && ln -s \"$0\" /dev/log && exec ./velmira /SET=10", socketPath},
        options);
    EXPECT_EQ(result.standardOutput, "Enable Wireless feature.\nDisable Bluetooth device.\n")
        << debug;
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  }
  char record[512];
  // With MSG_DONTWAIT, recv returns -1 at once when no datagram is queued; any record sent by
  // either run would be returned instead.
  EXPECT_EQ(recv(receiver, record, sizeof record, MSG_DONTWAIT), -1);
  close(receiver);
}

} // namespace
