// Every Wi-Fi and Bluetooth radio watched through Windows.Devices.Radios, the interfaces the
// Windows radios library declares: a radio's StateChanged, and the list of radios, taken again
// when a device comes or goes. The watch posts messages to the companion's window; it never
// waits.
#pragma once

#include "talv/winradios/radio_events_abi.h"

#include <memory>
#include <string>
#include <vector>
#include <wrl/client.h>

namespace companion {

class RadioWatch {
public:
  /// Lists the radios; `listed` comes to `window` when the list is there, to be taken with
  /// TakeList, and `changed` whenever a watched radio's state changes. Null, with the reason in
  /// `error`, on a Windows without the radio API.
  static std::unique_ptr<RadioWatch> Start(HWND window, UINT listed, UINT changed,
                                           std::string *error);
  ~RadioWatch();
  RadioWatch(const RadioWatch &) = delete;
  RadioWatch &operator=(const RadioWatch &) = delete;

  /// Lists the radios again (a device came or went); one listing at a time.
  void Relist();
  /// Watches the radios of the finished listing instead of those before. Returns false, with the
  /// reason in `error`, when the listing failed; the radios watched before stay watched.
  bool TakeList(std::string *error);
  /// How many radios are watched.
  std::size_t WatchedCount() const { return m_radios.size(); }

private:
  class Delegate;
  RadioWatch() = default;
  void Forget();

  Microsoft::WRL::ComPtr<winradios::IRadioStatics> m_statics;
  Delegate *m_delegate = nullptr;
  Microsoft::WRL::ComPtr<winradios::IRadioListOperation> m_listing;
  bool m_relistWanted = false;
  struct WatchedRadio {
    Microsoft::WRL::ComPtr<winradios::IRadio> radio;
    EventRegistrationToken token;
  };
  std::vector<WatchedRadio> m_radios;
};

} // namespace companion
