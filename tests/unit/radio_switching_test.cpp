/*
 * Drives /set= switching through the engine fixture. Answer sets what the fake library's reads
 * return, Requests lists the reads and writes in order, and System records the window lookup, the
 * event, the holding of interruptions and the debugger lines. A switch reads once to find the
 * radios, then wireless and then Bluetooth each read again and write a byte built from their own
 * read. This happens only for a radio that was found or that /skip counts. The companion is
 * signalled before any line is written, while interruptions are held.
 */
#include "tests/support/engine_fixture.h"

#include "hardware/hardware_library.h"

namespace {

constexpr char kSwitchedLines[] = "Enable Wireless feature.\nDisable Bluetooth device.\n";

constexpr char kEnableWireless[] = "Enable Wireless feature.\n";
constexpr char kDisableWireless[] = "Disable Wireless device.\n";
constexpr char kNoWireless[] = "Cannot find Wireless device.\n";
constexpr char kEnableBluetooth[] = "Enable Bluetooth feature.\n";
constexpr char kDisableBluetooth[] = "Disable Bluetooth device.\n";
constexpr char kNoBluetooth[] = "Cannot find Bluetooth device.\n";

// reads lists what successive reads answer, with -1 for a library that gives no answer; a
// one-entry list serves every read of the run.
struct SwitchCase {
  const char *line;
  std::vector<int> reads;
  std::string output;
  const char *requests; // R: read; Wxx: write of byte xx
};

// Prints the line and the first read, so each case needs at least one read.
void PrintTo(const SwitchCase &c, std::ostream *os) {
  *os << c.line << "reads " << c.reads.front();
}

class RadioSwitchingTest : public EngineTest, public testing::WithParamInterface<SwitchCase> {};

// Traced for "/set=00 " with reads of 0x1F: one R finds the radios, then R and W1e switch
// wireless, then R and W1d switch Bluetooth.
TEST_P(RadioSwitchingTest, SwitchesEachPresentRadio) {
  const SwitchCase &c = GetParam();
  Answer(c.reads);
  System().companionRunning = true;
  EXPECT_EQ(Run(c.line), kExitSuccess);
  EXPECT_EQ(Output(), c.output);
  EXPECT_EQ(Requests(), c.requests);
  // The companion is told on every path, before either line is written.
  EXPECT_EQ(System().eventsSignalled, 1);
  EXPECT_EQ(System().standardOutputAtSignal, "");
}

// "/set=21 " and "/set=x1 " switch wireless off just as "/set=01 " does; every byte but '1' shown
// here, a space included, means off. With reads of 0x00 no radio is found and only the first read
// is made, but /skip switches both radios anyway. Without /skip a radio that is not found gets no
// read or write of its own, so reads of 0x18 give just R R W1a. With -1 the writes are built on
// 0x66, so enabling wireless writes 0x67.
INSTANTIATE_TEST_SUITE_P(
    Cases, RadioSwitchingTest,
    testing::Values(
        SwitchCase{
            "/set=11 ", {0x1F}, std::string(kEnableWireless) + kEnableBluetooth, "R R W1f R W1f"},
        SwitchCase{
            "/set=00 ", {0x1F}, std::string(kDisableWireless) + kDisableBluetooth, "R R W1e R W1d"},
        SwitchCase{
            "/set=10 ", {0x1F}, std::string(kEnableWireless) + kDisableBluetooth, "R R W1f R W1d"},
        // Each setter builds its byte from its own fresh read.
        SwitchCase{
            "/set=01 ", {0x1D}, std::string(kDisableWireless) + kEnableBluetooth, "R R W1c R W1f"},
        SwitchCase{"/set=01 ",
                   {0x1D, 0x1D, 0x1C},
                   std::string(kDisableWireless) + kEnableBluetooth,
                   "R R W1c R W1e"},
        SwitchCase{
            "/set=21 ", {0x1D}, std::string(kDisableWireless) + kEnableBluetooth, "R R W1c R W1f"},
        SwitchCase{
            "/set=x1 ", {0x1D}, std::string(kDisableWireless) + kEnableBluetooth, "R R W1c R W1f"},
        SwitchCase{
            "/set=1 ", {0x1F}, std::string(kEnableWireless) + kDisableBluetooth, "R R W1f R W1d"},
        SwitchCase{
            "/set= ", {0x1F}, std::string(kDisableWireless) + kDisableBluetooth, "R R W1e R W1d"},
        // The kill switch plays no part.
        SwitchCase{
            "/set=11 ", {0x0C}, std::string(kEnableWireless) + kEnableBluetooth, "R R W0d R W0e"},
        SwitchCase{"/set=11 ", {0x00}, std::string(kNoWireless) + kNoBluetooth, "R"},
        SwitchCase{"/set=11 /skip ",
                   {0x00},
                   std::string(kEnableWireless) + kEnableBluetooth,
                   "R R W01 R W02"},
        SwitchCase{"/set=11 ", {0x18}, std::string(kNoWireless) + kEnableBluetooth, "R R W1a"},
        // The Bluetooth test sees the byte that the wireless setter read.
        SwitchCase{"/set=11 ",
                   {0x04, 0x0C},
                   std::string(kEnableWireless) + kEnableBluetooth,
                   "R R W0d R W0e"},
        SwitchCase{
            "/set=11 ", {0x0C, 0x04}, std::string(kEnableWireless) + kNoBluetooth, "R R W05"},
        // A library that never answers leaves the 0x66 preset to build on.
        SwitchCase{"/set=11 ", {-1}, std::string(kEnableWireless) + kNoBluetooth, "R R W67"},
        SwitchCase{"/set=11 /skip ",
                   {-1},
                   std::string(kEnableWireless) + kEnableBluetooth,
                   "R R W67 R W66"},
        SwitchCase{"/set=00 /skip ",
                   {-1},
                   std::string(kDisableWireless) + kDisableBluetooth,
                   "R R W66 R W64"}));

struct DiagnosticCase {
  const char *line;
  std::vector<std::string> debugOutput;
};

void PrintTo(const DiagnosticCase &c, std::ostream *os) { *os << c.line; }

class SwitchingDiagnosticsTest : public EngineTest,
                                 public testing::WithParamInterface<DiagnosticCase> {};

// The whole debugger record is compared. It holds the two values, then one line for the wireless
// branch taken: "wireless == DEVICEOPENED" when switching it on, or the line written when
// switching it off. Bluetooth adds nothing to it.
TEST_P(SwitchingDiagnosticsTest, WritesTheValuesAndTheWirelessBranch) {
  Run(GetParam().line);
  EXPECT_EQ(System().debugOutput, GetParam().debugOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchingDiagnosticsTest,
    testing::Values(
        DiagnosticCase{"/set=11 ", {"bluetooth=1, wireless=1", "wireless == DEVICEOPENED"}},
        DiagnosticCase{"/set=00 ", {"bluetooth=0, wireless=0", "Disable Wireless device.\n"}},
        DiagnosticCase{"/set=10 ", {"bluetooth=0, wireless=1", "wireless == DEVICEOPENED"}},
        DiagnosticCase{"/set=01 ", {"bluetooth=1, wireless=0", "Disable Wireless device.\n"}}));

// Interruptions are held from before the first write until the companion is told, and no
// output is written meanwhile: the lines go to the release, which writes them itself when an
// interruption came, and are written after it otherwise.
TEST_F(EngineTest, HoldsInterruptionsAcrossTheRequestsAndTheCompanionOnly) {
  System().companionRunning = true;
  EXPECT_EQ(Run("/set=10 "), kExitSuccess);
  // Interruptions are held once, before anything has been written.
  EXPECT_EQ(System().standardOutputAtHold, std::vector<std::string>{""});
  EXPECT_EQ(System().standardOutputAtRelease, std::vector<std::string>{""});
  // The companion has been told by the time the hold ends.
  EXPECT_EQ(System().eventsSignalledAtRelease, 1);
  EXPECT_EQ(System().releasedOutput, kSwitchedLines);
  EXPECT_TRUE(System().releasedErrorLines.empty());
  EXPECT_EQ(Output(), kSwitchedLines);
  // The first flush carries the switched lines, so nothing was flushed before them.
  EXPECT_EQ(System().flushedOutput.front(), kSwitchedLines);
}

// Nothing is held before the first read is answered: until then nothing has changed.
TEST_F(EngineTest, ARefusedFirstReadHoldsNothing) {
  Answer({0x1F});
  // Under a convention where zero means answered, a result of 1 refuses the first read, so the run
  // fails before any hold.
  FakeTalv::Get().results = {1};
  FakeTalv::Get().convention = TALV_RESULT_ZERO_IS_ANSWERED;
  // Pointing the export at the fake's convention function is what makes the engine heed the
  // results.
  System().conventionExport = reinterpret_cast<void *>(&FakeTalvResultConvention);
  EXPECT_EQ(Run("/set=11 "), kExitFailure);
  EXPECT_TRUE(System().standardOutputAtHold.empty());
  EXPECT_TRUE(System().standardOutputAtRelease.empty());
}

TEST_F(EngineTest, WithoutTheCompanionNoEventIsOpened) {
  EXPECT_EQ(Run("/set=11 "), kExitSuccess);
  // One lookup by window class tells whether the companion runs; when it does not, no event is
  // opened.
  EXPECT_EQ(System().windowLookups, 1);
  EXPECT_EQ(System().windowClassAsked, "VelmiraClass");
  EXPECT_EQ(System().eventsOpened, 0);
}

TEST_F(EngineTest, SignalsTheNamedEventWhenTheCompanionRuns) {
  System().companionRunning = true;
  EXPECT_EQ(Run("/set=00 "), kExitSuccess);
  EXPECT_EQ(System().eventNameAsked, "VelmiraNotifyEvent");
  EXPECT_EQ(System().eventsOpened, 1);
  EXPECT_EQ(System().eventsSignalled, 1);
}

// The writes and both lines come before the event is tried, so its failure changes only the exit
// status. The reason goes to both the error lines and the release, and the library is still
// released once.
TEST_F(EngineTest, AnEventThatCannotBeOpenedFailsTheRunAfterTheWrites) {
  System().companionRunning = true;
  System().eventFails = true;
  EXPECT_EQ(Run("/set=11 "), kExitFailure);
  EXPECT_EQ(Output(), std::string(kEnableWireless) + kEnableBluetooth);
  EXPECT_EQ(Requests(), "R R W1f R W1f");
  const std::vector<std::string> reason = {"cannot create or open the event VelmiraNotifyEvent: "
                                           "the name is held by an object of another kind"};
  EXPECT_EQ(System().errorLines, reason);
  EXPECT_EQ(System().releasedErrorLines, reason);
  EXPECT_EQ(System().releases, 1);
}

} // namespace
