// Every Wi-Fi and Bluetooth radio watched through Windows.Devices.Radios, the interfaces the
// Windows radios library declares: a radio's StateChanged, and the list of radios, taken again
// when a device comes or goes. The list is read and checked, and the delegates marshaled, by the
// library's own code (talv/winradios/radio_list_win.h). The watch posts messages to the
// companion's window; it never waits.
#pragma once

#include "talv/winradios/radio_events_abi.h"
#include "talv/winradios/radio_list_win.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <wrl/client.h>

namespace companion {

class RadioWatch {
public:
  /// Lists the radios; `listed` comes to `window` when the list is there, to be taken with
  /// TakeList, and `changed` whenever a watched radio's state changes. Null, with the reason in
  /// `error`, on a Windows without the radio API, or where the radios cannot be listed.
  static std::unique_ptr<RadioWatch> Start(HWND window, UINT listed, UINT changed,
                                           std::string *error);
  ~RadioWatch();
  RadioWatch(const RadioWatch &) = delete;
  RadioWatch &operator=(const RadioWatch &) = delete;

  /// Lists the radios again (a device came or went); one listing at a time. False, with the
  /// reason in `error`, when the listing cannot start.
  bool Relist(std::string *error);

  enum class Listing {
    Pending, // no listing has finished: `listed` came from one given up or already taken
    Watched, // the radios of the new list are watched; `error` names any that cannot be
    Refused, // the listing failed or its list was refused; the radios before stay watched
  };
  /// Watches the radios of the finished listing instead of those before.
  Listing TakeList(std::string *error);
  /// When the listing under way must have finished (NowMs's clock); -1 when none is.
  std::int64_t ListingDueMs() const;
  /// Gives up a listing that did not finish in time: cancels it and says so in `error`, as a
  /// refused list; a listing wanted meanwhile starts.
  void GiveUpListing(std::string *error);
  /// How many radios are watched.
  std::size_t WatchedCount() const { return m_radios.size(); }

private:
  class Delegate;
  RadioWatch() = default;
  void Forget();

  Microsoft::WRL::ComPtr<winradios::IRadioStatics> m_statics;
  Delegate *m_delegate = nullptr;
  Microsoft::WRL::ComPtr<winradios::IRadioListOperation> m_listing;
  std::int64_t m_listingStartMs = 0;
  bool m_relistWanted = false;
  struct WatchedRadio {
    Microsoft::WRL::ComPtr<winradios::IRadio> radio;
    EventRegistrationToken token;
  };
  std::vector<WatchedRadio> m_radios;
};

} // namespace companion
