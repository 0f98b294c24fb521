// What the Windows radios library and the companion both do with Windows.Devices.Radios:
// delegates that the runtime may call on any thread, and the reading of the list of radios that
// Radio.GetRadiosAsync gives, with its checks. One copy, for both.
#pragma once

#include "talv/winradios/radio_abi.h"
#include "talv/winradios/radio_rules.h"

#include <string>
#include <vector>
#include <wrl/client.h>

namespace winradios {

/// How long any one asynchronous operation may take before it is given up.
inline constexpr DWORD kPatienceMs = 5000;
/// More radios than any machine has: a list that says it holds more is refused unread, rather
/// than asked for each of billions of entries.
inline constexpr UINT32 kMostRadios = 256;

/// Reference counting, IAgileObject and IMarshal for a delegate that the runtime calls on
/// whatever thread it likes. Where COM must marshal the delegate to another apartment (a caller
/// in a single-threaded apartment, a class that completes or raises its events in another one),
/// the delegate answers IMarshal through the free-threaded marshaler, which hands the other
/// apartment this very object instead of a proxy that would need a registered stub. A derived
/// class answers IUnknown's three calls with Query, Hold and Drop.
class AgileDelegate {
public:
  AgileDelegate(const AgileDelegate &) = delete;
  AgileDelegate &operator=(const AgileDelegate &) = delete;

  /// Aggregates the free-threaded marshaler; false, with the reason in `error`, where it cannot
  /// be created. Call before the delegate is handed to the runtime.
  bool Prepare(std::string *error);

protected:
  AgileDelegate() = default;
  virtual ~AgileDelegate();
  /// The delegate's own interface for `iid` (IUnknown included), or null.
  virtual IUnknown *Interface(REFIID iid) = 0;
  HRESULT Query(REFIID iid, void **object);
  ULONG Hold();
  ULONG Drop(); // deletes the delegate with its last reference

private:
  LONG m_references = 1;
  IUnknown *m_marshaler = nullptr; // the free-threaded marshaler, aggregated
};

/// Why an operation that completed in `status`, other than Completed, failed, to follow its
/// name: " failed (0x800710DF)" with the error code it gives for Error, else the status.
std::string OperationFailure(IAsyncInfo *info, AsyncStatus status);

/// One radio of the list, with its kind and state as read from it.
struct ListedRadio {
  Microsoft::WRL::ComPtr<IRadio> radio;
  RadioReading reading;
};

/// The list that a completed Radio.GetRadiosAsync gives, every radio of every kind, in list
/// order. Returns false, with one line in `error`, for a list that is not there, one that says
/// it holds more than kMostRadios, and one with a radio that is null or cannot tell its kind or
/// state: such a radio is no absent radio.
bool ReadRadioList(IRadioListOperation *operation, std::vector<ListedRadio> *radios,
                   std::string *error);

} // namespace winradios
