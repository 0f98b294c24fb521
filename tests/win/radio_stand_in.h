// The tests' stand-in Windows.Devices.Radios.Radio (tests/libs/radio_stand_in_win.cpp),
// registered as the class's in-process server where Windows keeps its own, so that the runtime's
// own activation finds it.
#pragma once

#include "tests/win/win_process.h"

#include <gtest/gtest.h>

#include <windows.h>

inline constexpr wchar_t kRadioClassKey[] =
    L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\Windows.Devices.Radios.Radio";

inline void RegisterRadioStandIn() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRadioClassKey, 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring path = Widen(WindowsPath(VELMIRA_RADIO_STAND_IN));
  const DWORD inProcess = 0;
  EXPECT_EQ(RegSetValueExW(key, L"DllPath", 0, REG_SZ, reinterpret_cast<const BYTE *>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, L"ActivationType", 0, REG_DWORD,
                           reinterpret_cast<const BYTE *>(&inProcess), sizeof inProcess),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

/// The class unregistered: this Windows has no radio API.
inline void UnregisterRadioStandIn() {
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kRadioClassKey, KEY_WOW64_64KEY, 0);
}
