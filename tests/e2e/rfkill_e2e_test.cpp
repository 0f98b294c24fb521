// velmira with the rfkill library on fake device files: the records the kernel would serve, and
// the records that a switch appends.
#include "tests/e2e/e2e_fixture.h"

#include <linux/rfkill.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Record(std::uint32_t idx, std::uint8_t type, std::uint8_t op, bool soft = false,
                   bool hard = false) {
  const rfkill_event record{idx, type, op, static_cast<std::uint8_t>(soft),
                            static_cast<std::uint8_t>(hard)};
  return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

std::string Wlan(std::uint32_t idx, bool soft = false, bool hard = false) {
  return Record(idx, RFKILL_TYPE_WLAN, RFKILL_OP_ADD, soft, hard);
}
std::string Bluetooth(std::uint32_t idx, bool soft = false, bool hard = false) {
  return Record(idx, RFKILL_TYPE_BLUETOOTH, RFKILL_OP_ADD, soft, hard);
}

constexpr int kOtherUser = 65534; // nobody

/// Lets the other user into `folder`, when the test runs as root.
void OpenToTheOtherUser(const std::string &folder) {
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  }
}

// A stand-in for the device is taken only by a run without privileges: the test, when it runs as
// root, runs velmira as another user, who may enter its folder and write the stand-in.
class RfkillTest : public VelmiraProcessTest {
protected:
  void SetUp() override {
    Install(VELMIRA_RFKILL_LIB);
    OpenToTheOtherUser(directory.path());
  }

  ProcessResult Run(const std::vector<std::string> &arguments) {
    return RunWith(Device(), arguments);
  }
  ProcessResult RunWith(const std::string &device, const std::vector<std::string> &arguments) {
    ProcessOptions options;
    options.environment["TALV_RFKILL_DEVICE"] = device;
    if (geteuid() == 0)
      options.userId = kOtherUser;
    // The kernel's layer alone, wherever the tests run: no desktop daemons to ask.
    options.environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (directory / "no-bus");
    return Velmira(arguments, "", options);
  }
  std::string Device() const { return directory / "rfkill"; }
  void WriteDevice(const std::string &records) const {
    WriteFile(Device(), records);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(Device().c_str(), kOtherUser, kOtherUser), 0);
    }
  }
};

struct ReportCase {
  const char *name;
  std::string records;
  const char *output;
};

void PrintTo(const ReportCase &c, std::ostream *os) { *os << c.name; }

class RfkillReportTest : public RfkillTest, public testing::WithParamInterface<ReportCase> {};

TEST_P(RfkillReportTest, ReportsTheDevices) {
  WriteDevice(GetParam().records);
  const ProcessResult result = Run({"/get"});
  EXPECT_EQ(result.standardOutput, GetParam().output);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, RfkillReportTest,
    testing::Values(ReportCase{"BothOn", Wlan(0) + Bluetooth(1),
                               "Wireless feature is On.\nBluetooth feature is On.\n"},
                    ReportCase{"BluetoothBlocked", Wlan(0) + Bluetooth(1, true),
                               "Wireless feature is On.\nBluetooth feature is Off.\n"},
                    ReportCase{"HardBlocked", Wlan(0, false, true) + Bluetooth(1),
                               "Kill Switch turns off.\nYou need to turn Kill Switch on.\n"},
                    ReportCase{"WirelessOnly", Wlan(0),
                               "Wireless feature is On.\nCannot find Bluetooth device.\n"},
                    ReportCase{"NoDevices", "",
                               "Cannot find Wireless device.\nCannot find Bluetooth device.\n"},
                    ReportCase{"Removed", Wlan(0) + Bluetooth(1) + Record(1, 2, RFKILL_OP_DEL),
                               "Wireless feature is On.\nCannot find Bluetooth device.\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RfkillTest, SwitchingAppendsOneRecordPerRadioThatChanges) {
  const std::string devices = Wlan(0, true) + Bluetooth(1);
  WriteDevice(devices);

  ProcessResult result = Run({"/set=10"});
  EXPECT_EQ(result.standardOutput, "Enable Wireless feature.\nDisable Bluetooth device.\n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ReadFile(Device()), devices + Record(0, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE_ALL, false) +
                                    Record(0, RFKILL_TYPE_BLUETOOTH, RFKILL_OP_CHANGE_ALL, true));
  EXPECT_EQ(Run({"/get"}).standardOutput, "Wireless feature is On.\nBluetooth feature is Off.\n");

  // Switching to the state they have appends nothing.
  const std::string before = ReadFile(Device());
  EXPECT_EQ(Run({"/set=10"}).exitStatus, 0);
  EXPECT_EQ(ReadFile(Device()), before);

  result = Run({"/set=01"});
  EXPECT_EQ(result.standardOutput, "Disable Wireless device.\nEnable Bluetooth feature.\n");
  EXPECT_EQ(Run({"/get"}).standardOutput, "Wireless feature is Off.\nBluetooth feature is On.\n");
}

// Wireless reads Off while one of two phys is blocked; switching it off must block the other.
TEST_F(RfkillTest, SwitchingOffReachesADeviceThatStillRuns) {
  const std::string devices = Wlan(0, true) + Wlan(2) + Bluetooth(1);
  WriteDevice(devices);
  EXPECT_EQ(Run({"/get"}).standardOutput, "Wireless feature is Off.\nBluetooth feature is On.\n");

  const ProcessResult result = Run({"/set=01"});
  EXPECT_EQ(result.standardOutput, "Disable Wireless device.\nEnable Bluetooth feature.\n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ReadFile(Device()), devices + Record(0, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE_ALL, true));
}

TEST_F(RfkillTest, AMissingDeviceNodeMeansNoRadios) {
  const ProcessResult result = Run({"/set=11"});
  EXPECT_EQ(result.standardOutput, "Cannot find Wireless device.\nCannot find Bluetooth device.\n");
  EXPECT_EQ(result.standardError, "");
  EXPECT_FALSE(FileExists(Device()));
}

// Anything but the kernel's character device or a regular file standing in for it is refused
// before a request can block on it.
TEST_F(RfkillTest, ADeviceThatIsNeitherDeviceNorFileIsARefusal) {
  for (const auto &make : {+[](const char *path) { return mkdir(path, 0755); },
                           +[](const char *path) { return mkfifo(path, 0666); }}) {
    TemporaryDirectory place;
    OpenToTheOtherUser(place.path());
    const std::string device = place / "rfkill";
    ASSERT_EQ(make(device.c_str()), 0);
    for (const char *argument : {"/get", "/set=00"}) {
      const ProcessResult result = RunWith(device, {argument});
      EXPECT_EQ(result.standardOutput, "") << argument;
      EXPECT_EQ(result.standardError,
                "TALV.dll (rfkill): " + device +
                    ": not a regular file, which alone stands in for /dev/rfkill\n" + kRefusedLine);
      EXPECT_EQ(result.exitStatus, 1) << argument;
    }
  }
}

// Opening a device may act on it: a stand-in that is a device, or a link to one, is refused
// unopened. The FIFO here tells whether anybody opened it.
TEST_F(RfkillTest, AStandInThatIsADeviceOrALinkIsNeverOpened) {
  for (const char *device : {"/dev/zero", "/dev/null"}) {
    const ProcessResult result = RunWith(device, {"/get"});
    EXPECT_EQ(result.standardError, std::string("TALV.dll (rfkill): ") + device +
                                        ": not a regular file, which alone stands in for "
                                        "/dev/rfkill\n" +
                                        kRefusedLine);
    EXPECT_EQ(result.exitStatus, 1);
  }
  const std::string fifo = directory / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(symlink(fifo.c_str(), Device().c_str()), 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  const ProcessResult result = Run({"/set=11"});
  EXPECT_EQ(result.standardError,
            "TALV.dll (rfkill): " + Device() +
                ": not a regular file, which alone stands in for /dev/rfkill\n" + kRefusedLine);
  EXPECT_EQ(result.exitStatus, 1);
  char event[sizeof(inotify_event) + 256];
  EXPECT_EQ(read(watch, event, sizeof event), -1) << "the FIFO was opened";
  close(watch);
}

// sudo may keep TALV_RFKILL_DEVICE: a run as root takes no stand-in, and says why.
TEST_F(RfkillTest, AStandInIsRefusedToRoot) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a run as root needs root";
  WriteDevice(Wlan(0) + Bluetooth(1));
  const std::string before = ReadFile(Device());
  ProcessOptions options;
  options.environment["TALV_RFKILL_DEVICE"] = Device();
  for (const char *argument : {"/get", "/set=00"}) {
    const ProcessResult result = Velmira({argument}, "", options);
    EXPECT_EQ(result.standardOutput, "") << argument;
    EXPECT_EQ(result.standardError,
              std::string("TALV.dll (rfkill): TALV_RFKILL_DEVICE is set: a run as root or with "
                          "privileges uses /dev/rfkill alone; unset the variable\n") +
                  kRefusedLine)
        << argument;
    EXPECT_EQ(result.exitStatus, 1) << argument;
  }
  EXPECT_EQ(ReadFile(Device()), before);
}

TEST_F(RfkillTest, ADevicePathTooLongIsARefusal) {
  const std::string device = directory / std::string(5000, 'r');
  const ProcessResult result = RunWith(device, {"/get"});
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            "TALV.dll (rfkill): " + device + ": cannot open: File name too long\n" + kRefusedLine);
  EXPECT_EQ(result.exitStatus, 1);
}

TEST_F(RfkillTest, AMalformedDeviceIsARefusal) {
  WriteDevice(Wlan(0) + "abc");
  ProcessResult result = Run({"/get"});
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "TALV.dll (rfkill): " + Device() +
                                      ": short read: not a whole rfkill record\n" + kRefusedLine);
  EXPECT_EQ(result.exitStatus, 1);
  WriteDevice(Record(0, RFKILL_TYPE_WLAN, 9));
  result = Run({"/set=11"});
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            "TALV.dll (rfkill): " + Device() + ": unexpected rfkill record\n" + kRefusedLine);
  EXPECT_EQ(result.exitStatus, 1);

  // Zero bytes are no device at all: refused at once, not read for ever.
  WriteDevice(std::string(64, '\0'));
  result = Run({"/get"});
  EXPECT_EQ(result.standardError,
            "TALV.dll (rfkill): " + Device() + ": unexpected rfkill record\n" + kRefusedLine);
  EXPECT_EQ(result.exitStatus, 1);

  // So are more records than any device serves.
  std::string many;
  for (int i = 0; i < 5000; ++i)
    many += Wlan(0);
  WriteDevice(many);
  result = Run({"/get"});
  EXPECT_EQ(result.standardError, "TALV.dll (rfkill): " + Device() +
                                      ": too many records for an rfkill device\n" + kRefusedLine);
  EXPECT_EQ(result.exitStatus, 1);
}

} // namespace
