// A library that declares its results (TALVResultConvention) can refuse a request: the run
// stops there, writes nothing for that radio or after it, says so, and fails.
#include "tests/support/engine_fixture.h"

#include "hardware/hardware_library.h"

namespace {

constexpr char kEnableWireless[] = "Enable Wireless feature.\n";
constexpr char kNoWireless[] = "Cannot find Wireless device.\n";
constexpr char kBothEnabled[] = "Enable Wireless feature.\nEnable Bluetooth feature.\n";

// results gives what the library says to each request in order, with zero meaning answered; with
// {0, 0, 1}, the third request, the wireless write, is refused.
struct RefusalCase {
  const char *name;
  const char *line;
  int status; // what the reads answer
  std::vector<int> results;
  const char *output;
  const char *requests; // R: read; Wxx: write of byte xx
  int exitStatus;
  int signals; // the companion runs: told only once a write was answered
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class RefusedRequestTest : public EngineTest, public testing::WithParamInterface<RefusalCase> {
protected:
  // Sets the convention the fake reports and exposes its export, so the engine reads the results.
  void Declare(int convention) {
    FakeTalv::Get().convention = convention;
    System().conventionExport = reinterpret_cast<void *>(&FakeTalvResultConvention);
  }
};

TEST_P(RefusedRequestTest, StopsAtTheFirstRefusal) {
  const RefusalCase &c = GetParam();
  Answer({c.status});
  FakeTalv::Get().results = c.results;
  Declare(TALV_RESULT_ZERO_IS_ANSWERED);
  System().companionRunning = true;

  EXPECT_EQ(Run(c.line), c.exitStatus);
  EXPECT_EQ(Output(), c.output);
  EXPECT_EQ(Requests(), c.requests);
  EXPECT_EQ(System().eventsSignalled, c.signals);
  // Whatever the library said, or if it said nothing, the tool says that the run stopped.
  EXPECT_EQ(System().errorLines, c.exitStatus == 0
                                     ? std::vector<std::string>{}
                                     : std::vector<std::string>{"TALV.dll refused the request"});
  EXPECT_EQ(System().releases, 1);
}

// A refused first read ends the run with nothing written. Once the wireless write has been
// answered, its line stays and the companion is still told. With reads of 0x18, the third request
// is the Bluetooth write W1a, and the line for the missing wireless radio has already been
// written.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRequestTest,
    testing::Values(
        RefusalCase{"ReportAnswered",
                    "/get ",
                    0x1F,
                    {0},
                    "Wireless feature is On.\n"
                    "Bluetooth feature is On.\n",
                    "R",
                    0,
                    0},
        RefusalCase{"ReportRefused", "/get ", 0x1F, {5}, "", "R", 1, 0},
        RefusalCase{"SwitchAnswered", "/set=11 ", 0x1F, {0}, kBothEnabled, "R R W1f R W1f", 0, 1},
        RefusalCase{"FirstReadRefused", "/set=11 ", 0x1F, {-1}, "", "R", 1, 0},
        RefusalCase{"WirelessReadRefused", "/set=11 ", 0x1F, {0, 1}, "", "R R", 1, 0},
        RefusalCase{"WirelessWriteRefused", "/set=11 ", 0x1F, {0, 0, 1}, "", "R R W1f", 1, 0},
        RefusalCase{"BluetoothReadRefused",
                    "/set=11 ",
                    0x1F,
                    {0, 0, 0, 1},
                    kEnableWireless,
                    "R R W1f R",
                    1,
                    1},
        RefusalCase{"BluetoothWriteRefused",
                    "/set=11 ",
                    0x1F,
                    {0, 0, 0, 0, 1},
                    kEnableWireless,
                    "R R W1f R W1f",
                    1,
                    1},
        RefusalCase{"NoWirelessBluetoothWriteRefused",
                    "/set=11 ",
                    0x18,
                    {0, 0, 1},
                    kNoWireless,
                    "R R W1a",
                    1,
                    0}));

// With no export, or with one declaring convention 2, a result of 7 is ignored and the switch runs
// through as if answered. Both passes run in the same fixture.
TEST_F(RefusedRequestTest, ResultsMeanNothingUnlessTheLibraryDeclaresThem) {
  for (const bool exported : {false, true}) {
    Answer({0x1F});
    FakeTalv::Get().results = {7};
    if (exported)
      Declare(2); // a convention this tool does not know
    System().companionRunning = true;
    EXPECT_EQ(Run("/set=11 "), kExitSuccess);
    EXPECT_EQ(Output(), kBothEnabled);
    EXPECT_EQ(Requests(), "R R W1f R W1f");
    EXPECT_EQ(System().eventsSignalled, 1);
  }
}

// The fifth request, the Bluetooth write, is refused after the wireless write was answered, so the
// event is still tried. Both reasons are reported, the refusal first.
TEST_F(RefusedRequestTest, AnEventFailureAfterARefusalIsReportedToo) {
  Answer({0x1F});
  FakeTalv::Get().results = {0, 0, 0, 0, 1};
  Declare(TALV_RESULT_ZERO_IS_ANSWERED);
  System().companionRunning = true;
  System().eventFails = true;
  EXPECT_EQ(Run("/set=11 "), kExitFailure);
  EXPECT_EQ(Output(), kEnableWireless);
  EXPECT_EQ(System().errorLines,
            (std::vector<std::string>{"TALV.dll refused the request",
                                      "cannot create or open the event VelmiraNotifyEvent: the "
                                      "name is held by an object of another kind"}));
}

} // namespace
