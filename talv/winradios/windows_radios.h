// Windows.Devices.Radios, reached through the Windows Runtime that combase.dll provides, loaded
// at run time from the system folder: a library that loads on any 64-bit Windows, and refuses
// where the API is missing.
#pragma once

#include "talv/winradios/radio_list_win.h"

#include <string>
#include <vector>
#include <wrl/client.h>

namespace winradios {

/// One request's use of the API: the Windows Runtime initialised on the calling thread while it
/// lives (unless the thread already had an apartment of another kind), Radio's statics, and the
/// radios it listed. Every call returns false with one line of reason in `error`.
class RadioSession {
public:
  RadioSession() = default;
  ~RadioSession();
  RadioSession(const RadioSession &) = delete;
  RadioSession &operator=(const RadioSession &) = delete;

  /// Loads the runtime and activates the Radio class. Fails on a Windows without either.
  bool Open(std::string *error);
  /// Lists every radio, of every kind, with its state (Radio.GetRadiosAsync). Needs no access.
  bool ListRadios(std::vector<RadioReading> *radios, std::string *error);
  /// Radio.RequestAccessAsync: succeeds only when access is Allowed.
  bool RequestAccess(std::string *error);
  /// Radio.SetStateAsync on the listed radio `index`, waited for; succeeds only when it
  /// completes, answers Allowed and the radio then shows `state`, all within kPatienceMs each.
  bool SetState(std::size_t index, std::int32_t state, std::string *error);
  /// The present state of the listed radio `index`, asked of the radio itself. False when it
  /// cannot tell.
  bool ReadState(std::size_t index, std::int32_t *state);

private:
  bool m_uninitialize = false;
  Microsoft::WRL::ComPtr<IRadioStatics> m_statics;
  std::vector<ListedRadio> m_radios;
};

/// The name of a RadioState or RadioAccessStatus value, as the API spells it.
std::string StateName(std::int32_t state);
std::string AccessStatusName(std::int32_t status);

} // namespace winradios
