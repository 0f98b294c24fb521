// The few Windows Runtime interfaces of Windows.Devices.Radios that the library calls, declared
// here because mingw-w64 ships no header for them.
//
// Interface IIDs, vtable slot order and enum values come from Microsoft's metadata as the
// windows-rs bindings publish it (crates/libs/windows/src/Windows/Devices/Radios/mod.rs and
// Windows/Foundation/mod.rs, Windows/Foundation/Collections/mod.rs of microsoft/windows-rs).
// The IIDs of the parameterized interfaces (IAsyncOperation<IVectorView<Radio>> and the like) are
// not in any metadata: the Windows Runtime derives them from the interface's signature by SHA-1
// (a version-5 UUID in the namespace 11f47ad5-7b73-42c0-abae-878b1e16adee). They are written out
// below with the signature they come from; the unit tests compute each one again from its
// signature and compare both with the values in the Windows SDK's windows.devices.radios.h.
// mingw-w64's windows.foundation.h is not used for them: some of its parameterized IIDs differ
// from the SDK's.
#pragma once

#include <activation.h>
#include <asyncinfo.h>
#include <eventtoken.h>
#include <inspectable.h>
#include <windows.h>

#include <cstdint>

namespace winradios {

// Windows.Devices.Radios enums, all Int32 in the ABI.
enum RadioKind : std::int32_t {
  RadioKind_Other = 0,
  RadioKind_WiFi = 1,
  RadioKind_MobileBroadband = 2,
  RadioKind_Bluetooth = 3,
  RadioKind_FM = 4,
};
enum RadioState : std::int32_t {
  RadioState_Unknown = 0,
  RadioState_On = 1,
  RadioState_Off = 2,
  RadioState_Disabled = 3,
};
enum RadioAccessStatus : std::int32_t {
  RadioAccessStatus_Unspecified = 0,
  RadioAccessStatus_Allowed = 1,
  RadioAccessStatus_DeniedByUser = 2,
  RadioAccessStatus_DeniedBySystem = 3,
};

inline constexpr wchar_t kRadioClass[] = L"Windows.Devices.Radios.Radio";

// Windows.Foundation.IAsyncOperation`1, for any result type: the slots after IInspectable.
struct IAsyncOperationBase : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown *handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown **handler) = 0;
};
template <typename Result> struct IAsyncOperationOf : public IAsyncOperationBase {
  virtual HRESULT STDMETHODCALLTYPE GetResults(Result *results) = 0;
};

// Windows.Foundation.AsyncOperationCompletedHandler`1: a delegate, so IUnknown and Invoke.
struct IAsyncOperationCompletedHandlerBase : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperationBase *operation, AsyncStatus status) = 0;
};

struct IRadio;

// Windows.Foundation.Collections.IVectorView`1<Windows.Devices.Radios.Radio>.
struct IRadioVectorView : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, IRadio **item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32 *size) = 0;
  virtual HRESULT STDMETHODCALLTYPE IndexOf(IRadio *item, UINT32 *index, boolean *found) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, IRadio **items,
                                            UINT32 *count) = 0;
};

using IRadioListOperation = IAsyncOperationOf<IRadioVectorView *>;
using IAccessStatusOperation = IAsyncOperationOf<RadioAccessStatus>;

// Windows.Devices.Radios.IRadio.
struct IRadio : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE SetStateAsync(RadioState value,
                                                  IAccessStatusOperation **operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_StateChanged(IUnknown *handler,
                                                     EventRegistrationToken *token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(RadioState *value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING *value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Kind(RadioKind *value) = 0;
};

// Windows.Devices.Radios.IRadioStatics: Radio's static members, from its activation factory.
struct IRadioStatics : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetRadiosAsync(IRadioListOperation **operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING *selector) = 0;
  virtual HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING deviceId, IUnknown **operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestAccessAsync(IAccessStatusOperation **operation) = 0;
};

// Interface IIDs from the metadata.
inline constexpr GUID kIID_IRadio = {
    0x252118df, 0xb33e, 0x416a, {0x87, 0x5f, 0x1c, 0xf3, 0x8a, 0xe2, 0xd8, 0x3e}};
inline constexpr GUID kIID_IRadioStatics = {
    0x5fb6a12e, 0x67cb, 0x46ae, {0xaa, 0xe9, 0x65, 0x91, 0x9f, 0x86, 0xef, 0xf4}};
inline constexpr GUID kIID_IInspectable = {
    0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};
inline constexpr GUID kIID_IAsyncInfo = {
    0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kIID_IAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
inline constexpr GUID kIID_IActivationFactory = {
    0x00000035, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Parameterized interfaces, each with the signature its IID is derived from, where
//   Radio = rc(Windows.Devices.Radios.Radio;{252118df-b33e-416a-875f-1cf38ae2d83e})
//   RadioAccessStatus = enum(Windows.Devices.Radios.RadioAccessStatus;i4)
//   IVectorView`1 = {bbe1fa4c-b0e3-4583-baef-1f1b2e483e56}
//   IAsyncOperation`1 = {9fc2b0bb-e446-44e2-aa61-9cab8f636af2}
//   AsyncOperationCompletedHandler`1 = {fcdcf02c-e5d8-4478-915a-4d90b74b83a5}

// pinterface(IVectorView`1;Radio)
inline constexpr GUID kIID_IVectorViewOfRadio = {
    0x65066c36, 0x090b, 0x5466, {0xb8, 0xe5, 0xe7, 0x56, 0x5d, 0xc3, 0x41, 0x75}};
// pinterface(IAsyncOperation`1;pinterface(IVectorView`1;Radio))
inline constexpr GUID kIID_IAsyncOperationOfRadios = {
    0x040b54a1, 0x203e, 0x58f5, {0x94, 0x3f, 0xc1, 0xcc, 0xa8, 0x6b, 0xd5, 0x32}};
// pinterface(AsyncOperationCompletedHandler`1;pinterface(IVectorView`1;Radio))
inline constexpr GUID kIID_CompletedHandlerOfRadios = {
    0xd30691e6, 0x60a0, 0x59c9, {0x89, 0x65, 0x5b, 0xbe, 0x28, 0x2e, 0x82, 0x08}};
// pinterface(IAsyncOperation`1;RadioAccessStatus)
inline constexpr GUID kIID_IAsyncOperationOfAccessStatus = {
    0x21fb30ef, 0x072f, 0x502c, {0x98, 0x98, 0xd0, 0xc3, 0xb2, 0xcd, 0x9a, 0xc5}};
// pinterface(AsyncOperationCompletedHandler`1;RadioAccessStatus)
inline constexpr GUID kIID_CompletedHandlerOfAccessStatus = {
    0xbd248e73, 0xf05f, 0x574c, {0xae, 0x3d, 0x9b, 0x95, 0xc4, 0xbf, 0x28, 0x2a}};

} // namespace winradios
