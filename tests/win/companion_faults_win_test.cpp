// VelmiraCompanion.exe against what a broken radio stack, a hostile process of the session and an
// admin's deployment may do: a radio list that cannot be trusted, a class that marshals its
// delegates, a flood of messages, a menu opened by anybody, and a name held by an object of
// another kind.
#include "tests/win/companion_fixture_win.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

constexpr char kVelmiraAlone[] = "; only Velmira.exe's own switches will be shown";

// A list the companion cannot trust is refused with a line, and the companion goes on: it says
// ready, shows Velmira.exe's switches through its signal, and answers the session's end.
TEST_F(CompanionWinTest, AListItCannotTrustIsRefusedAndItGoesOn) {
  const struct {
    const char *name;
    const char *radios;
    std::string reason;
  } cases[] = {
      {"a null entry", "list null-entry\nradio wifi off\nradio bluetooth off\n",
       "radio 1 of 3 is null in the list (0x80004003)"},
      {"a size of 0xFFFFFFFF", "list huge-size\nradio wifi off\nradio bluetooth off\n",
       "Radio.GetRadiosAsync gave a list of 4294967295 radios, more than any machine has"},
      {"a listing that never completes", "list slow\nradio wifi off\nradio bluetooth off\n",
       "Radio.GetRadiosAsync did not finish within 5 seconds"},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.name);
    DeleteFileA(Log().c_str());
    WriteWholeFile(directory / "radios.txt", test.radios);
    auto companion = StartCompanion();
    // A list that Velmira.exe can read, for its switch.
    WriteWholeFile(directory / "radios.txt", "radio wifi off\nradio bluetooth on\n");
    RunVelmira("/set=10");
    WaitFor(kWiFiOnBluetoothOff);
    // The start's reading through TALV.dll, made while the list was still bad, is refused by the
    // library for the same reason.
    EndSession(*companion, "VelmiraCompanion: the radios cannot be listed: " + test.reason +
                               kVelmiraAlone + "\r\nTALV.dll (Windows radios): " + test.reason +
                               "\r\nVelmiraCompanion: TALV.dll refused to read the radio "
                               "status.\r\n");
  }
}

// A class that marshals the listing's completion and StateChanged to threads of its own gets
// the companion's delegate itself, through the free-threaded marshaler: the radios are listed
// and a change made behind Velmira's back is shown.
TEST_F(CompanionWinTest, ThroughAMarshalingClassAChangeBehindItsBackIsShown) {
  WriteWholeFile(directory / "radios.txt", std::string("marshal\n") + kBothOff);
  auto companion = StartCompanion();
  WriteWholeFile(directory / "radios.txt", "marshal\nradio wifi on\nradio bluetooth off\n");
  WaitFor(kWiFiOnBluetoothOff);
  EXPECT_EQ(Balloons(), std::vector<std::string>{kWiFiOnBluetoothOff});
  EndSession(*companion);
}

/// The SID `kind` (TokenUser, TokenIntegrityLevel) of this process's token, as text.
std::string OwnSid(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  BYTE buffer[256] = {};
  DWORD size = 0;
  char *text = nullptr;
  std::string sid;
  if (GetTokenInformation(token, kind, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<SID_AND_ATTRIBUTES *>(buffer)->Sid, &text))
    sid = text;
  LocalFree(text);
  CloseHandle(token);
  return sid;
}

std::string SidText(PSID sid) {
  char *text = nullptr;
  std::string result = ConvertSidToStringSidA(sid, &text) ? text : "(none)";
  LocalFree(text);
  return result;
}

// Only the companion may wait on its event: everybody else, other users and lower integrity
// levels, may at most signal it. Wine keeps no second user or level to try that with; what it
// models is the descriptor the companion set, read back from the event.
TEST_F(CompanionWinTest, TheEventLetsOthersOnlySignalIt) {
  auto companion = StartCompanion();
  HANDLE event = OpenEventA(READ_CONTROL, FALSE, "VelmiraNotifyEvent");
  ASSERT_NE(event, nullptr) << GetLastError();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr, sacl = nullptr;
  ASSERT_EQ(GetSecurityInfo(event, SE_KERNEL_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                LABEL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, &sacl, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(event);
  const std::string user = OwnSid(TokenUser);
  EXPECT_EQ(SidText(owner), user);
  // Each entry as "type SID mask".
  std::vector<std::string> entries;
  for (PACL acl : {dacl, sacl})
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
      ACE_HEADER *header = nullptr;
      ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void **>(&header)));
      // ACCESS_ALLOWED_ACE and SYSTEM_MANDATORY_LABEL_ACE share their layout.
      const auto *ace = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
      char mask[16];
      std::snprintf(mask, sizeof mask, "0x%08lx", static_cast<unsigned long>(ace->Mask));
      entries.push_back(std::to_string(header->AceType) + " " +
                        SidText(const_cast<DWORD *>(&ace->SidStart)) + " " + mask);
    }
  LocalFree(descriptor);
  const std::string allowed = std::to_string(ACCESS_ALLOWED_ACE_TYPE) + " ";
  EXPECT_EQ(entries, (std::vector<std::string>{
                         // The user: wait, signal, read the state and the security; no more.
                         allowed + user + " 0x00120003",
                         // Everybody: signal it, nothing else.
                         allowed + "S-1-1-0 0x00000002",
                         // OWNER RIGHTS: the owner's implicit WRITE_DAC taken away.
                         allowed + "S-1-3-4 0x00020000",
                         // At the companion's own level; no execute-up (SYNCHRONIZE) from below.
                         std::to_string(SYSTEM_MANDATORY_LABEL_ACE_TYPE) + " " +
                             OwnSid(TokenIntegrityLevel) + " 0x00000004",
                     }));
  // Velmira.exe, which asks for everything first, still signals it.
  RunVelmira("/set=10");
  WaitFor(kWiFiOnBluetoothOff);
  EndSession(*companion);
}

// However full the window's queue, Velmira.exe's signal and the settle window's end are served
// between messages: a flood of posted messages holds no notification back.
TEST_F(CompanionWinTest, AFloodOfMessagesHoldsNoNotificationBack) {
  auto companion = StartCompanion();
  struct Flood {
    HWND window;
    volatile LONG on = 1;
  } flood{Window()};
  const auto post = [](void *parameter) -> DWORD {
    auto *flood = static_cast<Flood *>(parameter);
    while (flood->on != 0)
      PostMessageA(flood->window, WM_APP + 2, 0, 0); // what a radio's StateChanged posts
    return 0;
  };
  HANDLE posters[3];
  for (HANDLE &poster : posters)
    poster = CreateThread(nullptr, 0, post, &flood, 0, nullptr);
  RunVelmira("/set=10");
  WaitFor(kWiFiOnBluetoothOff);
  InterlockedExchange(&flood.on, 0);
  WaitForMultipleObjects(3, posters, TRUE, INFINITE);
  for (HANDLE poster : posters)
    CloseHandle(poster);
  EndSession(*companion);
}

// The icon's menu, which any program of the desktop can ask for, again and again, holds no
// notification back while it is open: neither a change behind Velmira's back nor Velmira.exe's
// signal.
TEST_F(CompanionWinTest, WhileTheMenuIsOpenChangesAreStillShown) {
  auto companion = StartCompanion();
  PostMessageA(Window(), WM_APP + 3, 0, WM_RBUTTONUP); // as the notification area does
  HWND menu = nullptr;
  for (DWORD start = GetTickCount(); menu == nullptr && GetTickCount() - start < kPatienceMs;
       Sleep(20))
    menu = FindWindowA("#32768", nullptr);
  ASSERT_NE(menu, nullptr) << "the menu did not open";
  // Asked for again while it is open: no second menu, and the first one keeps serving.
  PostMessageA(Window(), WM_APP + 3, 0, WM_RBUTTONUP);
  WriteWholeFile(directory / "radios.txt", "radio wifi on\nradio bluetooth off\n");
  WaitFor(kWiFiOnBluetoothOff);
  constexpr char kBothOn[] = "balloon: Wi-Fi on, Bluetooth on";
  RunVelmira("/set=11"); // switches Bluetooth alone
  WaitFor(kBothOn);
  EXPECT_TRUE(IsWindowVisible(menu)) << "the menu closed meanwhile";
  PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  for (DWORD start = GetTickCount(); IsWindowVisible(menu) && GetTickCount() - start < kPatienceMs;
       Sleep(20))
    ;
  EXPECT_FALSE(IsWindowVisible(menu)) << "the menu did not close";
  EXPECT_EQ(Balloons(), (std::vector<std::string>{kWiFiOnBluetoothOff, kBothOn}));
  EndSession(*companion);
}

// A name held by an object of another kind is told in Velmira.exe's words; started without a
// console or any standard error, as at logon, the companion tells the Application event log.
TEST_F(CompanionWinTest, ANameHeldByAnotherKindIsToldAndWithoutAConsoleLogged) {
  const std::string reason =
      "cannot create the event VelmiraNotifyEvent: the name is held by an object of another kind";
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "VelmiraNotifyEvent");
  ASSERT_NE(mutex, nullptr);
  const WinResult result = WinProcess(Quoted("VelmiraCompanion.exe"), "", false).Finish();
  EXPECT_EQ(result.exitStatus, 2u);
  EXPECT_EQ(result.standardError, "VelmiraCompanion: " + reason + "\r\n");
  EXPECT_EQ(Lines(ReadWholeFile(Log())), std::vector<std::string>{}) << "logged with a console";

  EXPECT_EQ(RunWithoutStandardHandles(), 2u);
  CloseHandle(mutex);
  EXPECT_EQ(Lines(ReadWholeFile(Log())),
            std::vector<std::string>{"event log: VelmiraCompanion.exe stopped: " + reason});
}

// A crash (here on the radio class's thread, as it finishes the listing) ends the companion with
// the exception's code, and, without a standard error to say it on, in the event log.
TEST_F(CompanionWinTest, ACrashIsLoggedWithoutAConsole) {
  WriteWholeFile(directory / "radios.txt", "list crash\nradio wifi on\n");
  EXPECT_EQ(RunWithoutStandardHandles(), 0xC0000005u);
  EXPECT_EQ(Lines(ReadWholeFile(Log())),
            std::vector<std::string>{"event log: VelmiraCompanion.exe stopped: crashed outside "
                                     "the requests to TALV.dll: exception 0xc0000005"});
}

} // namespace
