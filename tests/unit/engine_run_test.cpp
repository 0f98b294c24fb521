/*
 * Runs the engine on whole command lines through the EngineTest fixture. Run hands it one line and
 * returns the exit status, Output gives what it wrote, and Requests lists the reads and writes the
 * fake TALV library received. System holds the fake platform's record of library loads and
 * releases, debugger lines, error boxes and companion lookups. Parameterized suites pair a line
 * with its exact output; the other tests check how /set= takes its two values, how /skip changes
 * the report, how an unbound library is shown, and that only switching looks for the companion.
 */
#include "tests/support/engine_fixture.h"
#include "tests/support/expected_texts.h"

namespace {

// The report for both radios found and on, which /get writes under the fixture's default answers
// and also after /skip.
constexpr char kReport[] = "Wireless feature is On.\nBluetooth feature is On.\n";
constexpr char kSwitchOn[] = "Enable Wireless feature.\nEnable Bluetooth feature.\n";

struct DispatchCase {
  const char *line;
  const char *output;
};

// Lets gtest show a case as its quoted line instead of raw bytes.
void PrintTo(const DispatchCase &c, std::ostream *os) { *os << '"' << c.line << '"'; }

class DispatchTest : public EngineTest, public testing::WithParamInterface<DispatchCase> {};

// One action runs per line, and it is picked by kind, not by place: "/? /get " shows usage, while
// "/get /set=11 " and "/set=11/get " both switch. Options are found anywhere in the line, even
// when glued to other text as in "x/get " and "/getall ", but "/set" must be followed by "=", so
// "/setting " does nothing. Lines with no action still load and release the library once.
TEST_P(DispatchTest, RunsTheFirstActionOnlyAndAlwaysReleasesTheLibrary) {
  EXPECT_EQ(Run(GetParam().line), kExitSuccess);
  EXPECT_EQ(Output(), GetParam().output);
  EXPECT_EQ(System().loads, 1);
  EXPECT_EQ(System().releases, 1);
  EXPECT_TRUE(System().errorLines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DispatchTest,
    testing::Values(DispatchCase{"", ""}, DispatchCase{"/skip ", ""},
                    DispatchCase{"hello world ", ""}, DispatchCase{"/? ", kUsageText},
                    DispatchCase{"/? /get ", kReport}, DispatchCase{"/get /set=11 ", kSwitchOn},
                    DispatchCase{"/set=11/get ", kSwitchOn}, DispatchCase{"x/get ", kReport},
                    DispatchCase{"/getall ", kReport}, DispatchCase{"x/? ", kUsageText},
                    DispatchCase{"/setting ", ""}, DispatchCase{"/get/set=11 ", kSwitchOn}));

// --help and --version answer at once, without the library, only when no option is on the line.
TEST_F(EngineTest, HelpAndVersionAnswerWithoutTheLibrary) {
  // --version writes this line followed by a newline.
  const std::string version = std::string(VELMIRA_VERSION_LINE) + "\n";
  // A word before --version does not stop it, and when both -v and -h are on one line the help
  // wins.
  for (const auto &[line, output] :
       std::vector<std::pair<const char *, std::string>>{{"--help ", kHelpText},
                                                         {"-h ", kHelpText},
                                                         {"x --version ", version},
                                                         {"-v ", version},
                                                         {"-v -h ", kHelpText}}) {
    // Several lines run in one test, and each is checked against its own output and load count, so
    // the fake platform is reset first.
    FakePlatform::Reset();
    EXPECT_EQ(Run(line), kExitSuccess) << line;
    EXPECT_EQ(Output(), output) << line;
    EXPECT_EQ(System().loads, 0) << line;
  }
}

// Any option on the line makes --help and -v do nothing: "--help /get " reports and "-h/? " shows
// usage. "--helpme" and "--version2" are not taken for --help or --version.
INSTANTIATE_TEST_SUITE_P(HelpAndVersion, DispatchTest,
                         testing::Values(DispatchCase{"--help /get ", kReport},
                                         DispatchCase{"-v /skip ", ""},
                                         DispatchCase{"--helpme --version2 ", ""},
                                         DispatchCase{"-h/? ", kUsageText}));

struct ValueCase {
  const char *line;
  const char *diagnostic; // the first debugger line names the two values cut from the line
};

void PrintTo(const ValueCase &c, std::ostream *os) { *os << '"' << c.line << '"'; }

class SwitchingValuesTest : public EngineTest, public testing::WithParamInterface<ValueCase> {};

// The two bytes right after the first "/set=" are taken as they are, spaces included, and shown
// with bluetooth first. "/set=10 " gives wireless 1 and bluetooth 0, and "/set=1 " gives a space
// for bluetooth. A value past the end of the line is empty, and a second /set= is ignored.
TEST_P(SwitchingValuesTest, CutsTheTwoBytesAfterTheFirstSet) {
  Run(GetParam().line);
  // Stops before indexing an empty debugger record.
  ASSERT_FALSE(System().debugOutput.empty());
  EXPECT_EQ(System().debugOutput[0], GetParam().diagnostic);
}

INSTANTIATE_TEST_SUITE_P(Lines, SwitchingValuesTest,
                         testing::Values(ValueCase{"/set=10 ", "bluetooth=0, wireless=1"},
                                         ValueCase{"/set=1 ", "bluetooth= , wireless=1"},
                                         ValueCase{"/set= ", "bluetooth=, wireless= "},
                                         ValueCase{"/set= 11 ", "bluetooth=1, wireless= "},
                                         ValueCase{"/set=11/get ", "bluetooth=1, wireless=1"},
                                         ValueCase{"/set=01 /set=10 ", "bluetooth=1, wireless=0"},
                                         ValueCase{"/get /set=x1 ", "bluetooth=1, wireless=x"},
                                         ValueCase{"/set=", "bluetooth=, wireless="}));

// When reads answer 0x13, neither radio is found; /skip makes /get report both as on instead.
TEST_F(EngineTest, SkipMakesAbsentRadiosCountForTheReport) {
  Answer({0x13});
  Run("/get ");
  EXPECT_EQ(Output(), "Cannot find Wireless device.\nCannot find Bluetooth device.\n");
  Answer({0x13});
  Run("/skip /get ");
  EXPECT_EQ(Output(), kReport);
  // The flag is cleared at the start of every run.
  Answer({0x13});
  Run("/get ");
  EXPECT_EQ(Output(), "Cannot find Wireless device.\nCannot find Bluetooth device.\n");
}

TEST_F(EngineTest, OptionsNeverMatchFromTheSecondByteOfACharacter) {
  // In the fake's code page 0x81 starts a two-byte character, swallowing the slash after it.
  Run("\x81/get ");
  // With 0x81 as a lead byte, the slash is its second byte, so no option is matched and nothing is
  // written.
  EXPECT_EQ(Output(), "");
  // Here x is the second byte, so the slash after it starts /get.
  Run("\x81x/get ");
  EXPECT_EQ(Output(), kReport);
}

struct BindingFailureCase {
  const char *name;
  bool libraryLoads;
  const char *detail;
};

void PrintTo(const BindingFailureCase &c, std::ostream *os) { *os << c.name; }

class BindingFailureTest : public EngineTest,
                           public testing::WithParamInterface<BindingFailureCase> {};

// Every line fails the same way, even "/? " and "", which send no request. Each gives no output
// and no request, and one error box whose text starts "TALV.dll ERROR!|" and ends with the
// platform's detail. The boxes are cleared per line so that the count of one holds for each line.
TEST_P(BindingFailureTest, ShowsTheErrorAndRunsNothing) {
  System().libraryLoads = GetParam().libraryLoads;
  // A null entry point makes the lookup fail, so when libraryLoads is true only the symbol is
  // missing.
  System().entryPoint = nullptr;
  for (const char *line : {"/? ", "/get ", "/set=11 ", ""}) {
    SCOPED_TRACE(line);
    System().errorBoxes.clear();
    EXPECT_EQ(Run(line), kExitFailure);
    EXPECT_EQ(Output(), "");
    EXPECT_TRUE(FakeTalv::Get().requests.empty());
    ASSERT_EQ(System().errorBoxes.size(), 1u);
    EXPECT_EQ(System().errorBoxes[0], std::string("TALV.dll ERROR!|") + GetParam().detail);
  }
  // A library that loaded but lacks its entry point is given back at once.
  EXPECT_EQ(System().releases, System().loads);
}

// The details are the loader messages as the fake gives them, and each case's name becomes its
// test name.
INSTANTIATE_TEST_SUITE_P(
    Failures, BindingFailureTest,
    testing::Values(BindingFailureCase{"Missing", false,
                                       "TALV.dll: cannot open shared object file"},
                    BindingFailureCase{"NoEntryPoint", true, "undefined symbol: TALVEvaluate"}),
    [](const auto &info) { return std::string(info.param.name); });

// A module already in the process is used as it is: the run makes one read, loads nothing and so
// releases nothing.
TEST_F(EngineTest, AdoptsALoadedModuleAndResolvesItsEntryPoint) {
  System().moduleAlreadyLoaded = true;
  EXPECT_EQ(Run("/get "), kExitSuccess);
  EXPECT_EQ(Output(), kReport);
  EXPECT_EQ(Requests(), "R");
  EXPECT_EQ(System().loads, 0);
  EXPECT_EQ(System().releases, 0);
}

TEST_F(EngineTest, UsageTextIsExact) {
  engine.ShowUsage();
  EXPECT_EQ(Output(), kUsageText);
  EXPECT_TRUE(Requests().empty());
}

// Reports, usage, empty lines and /skip alone never look up the companion's window or signal its
// event, even while the companion runs.
TEST_F(EngineTest, OnlySwitchingLooksForTheCompanion) {
  System().companionRunning = true;
  for (const char *line : {"/get ", "/? ", "", "/skip "})
    Run(line);
  EXPECT_EQ(System().windowLookups, 0);
  EXPECT_EQ(System().eventsSignalled, 0);
}

} // namespace
