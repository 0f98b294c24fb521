// Radio.StateChanged's handler, beside the interfaces in radio_abi.h, for a program that watches
// the radios rather than switching them.
#pragma once

#include "talv/winradios/radio_abi.h"

namespace winradios {

// Windows.Foundation.TypedEventHandler`2<Windows.Devices.Radios.Radio, Object>: a delegate, so
// IUnknown and Invoke. The arguments are always null for StateChanged.
struct IRadioStateChangedHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IRadio *sender, IInspectable *arguments) = 0;
};

// pinterface(TypedEventHandler`2;Radio;cinterface(IInspectable)), where
//   TypedEventHandler`2 = {9de1c534-6ae1-11e0-84e1-18a905bcc53f}
inline constexpr GUID kIID_RadioStateChangedHandler = {
    0xfc6aa329, 0xb586, 0x5ebb, {0x9e, 0x85, 0x3f, 0x6b, 0x84, 0xeb, 0xdf, 0x18}};

} // namespace winradios
