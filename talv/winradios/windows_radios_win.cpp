#include "talv/winradios/windows_radios.h"

#include "talv/winradios/combase_win.h"

using Microsoft::WRL::ComPtr;

namespace winradios {
namespace {

/// How often a switched radio's state is read while waiting for it to show the switch.
constexpr DWORD kReadBackPollMs = 10;

/// Keeps this library in the process for good once it uses the runtime: the runtime's threads
/// call and release its completion handlers, whose code lives here, and may do so after the
/// request has returned and velmira has let the library go (an operation that did not finish in
/// time, or a thread that releases the handler just after it signalled the waiter).
void PinThisLibrary() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&PinThisLibrary), &self);
}

/// AsyncOperationCompletedHandler<T> for any T: signals an event when the operation completes,
/// so that the waiting thread needs no message loop.
class CompletionHandler final : public AgileDelegate, public IAsyncOperationCompletedHandlerBase {
public:
  explicit CompletionHandler(const GUID &iid)
      : m_iid(iid), m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~CompletionHandler() override {
    if (m_done != nullptr)
      CloseHandle(m_done);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    return Query(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Hold(); }
  ULONG STDMETHODCALLTYPE Release() override { return Drop(); }
  HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperationBase *, AsyncStatus status) override {
    m_status = status;
    SetEvent(m_done);
    return S_OK;
  }

  /// Makes the handler ready to be waited for: its event, and the marshaler it answers IMarshal
  /// through. Says in `error` why it cannot be.
  bool PrepareWait(std::string *error) {
    if (m_done == nullptr) {
      *error = "cannot create an event (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    return Prepare(error);
  }
  /// True when the operation completed, one way or another, within `milliseconds`.
  bool Wait(DWORD milliseconds) const {
    return WaitForSingleObject(m_done, milliseconds) == WAIT_OBJECT_0;
  }
  AsyncStatus Status() const { return m_status; }

protected:
  IUnknown *Interface(REFIID iid) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, m_iid))
      return static_cast<IAsyncOperationCompletedHandlerBase *>(this);
    return nullptr;
  }

private:
  const GUID m_iid;
  HANDLE m_done;
  volatile AsyncStatus m_status = Started;
};

/// What an asynchronous start answered: a refusal unless it succeeded and gave an operation.
bool GotOperation(HRESULT result, const void *operation, const std::string &what,
                  std::string *error) {
  if (FAILED(result)) {
    *error = what + " failed (" + Hex(result) + ")";
    return false;
  }
  if (operation == nullptr) {
    *error = what + " answered " + Hex(result) + " but gave no operation";
    return false;
  }
  return true;
}

/// Waits for `operation`, at most kPatienceMs. Succeeds when it completed; otherwise says
/// why `what` did not.
bool Await(IAsyncOperationBase *operation, const GUID &handlerIid, const std::string &what,
           std::string *error) {
  ComPtr<IAsyncInfo> info;
  HRESULT result =
      operation->QueryInterface(kIID_IAsyncInfo, reinterpret_cast<void **>(info.GetAddressOf()));
  if (FAILED(result)) {
    *error = what + ": no IAsyncInfo (" + Hex(result) + ")";
    return false;
  }
  auto *handler = new CompletionHandler(handlerIid);
  ComPtr<CompletionHandler> held;
  held.Attach(handler);
  if (std::string reason; !handler->PrepareWait(&reason)) {
    *error = what + ": " + reason;
    return false;
  }
  result = operation->put_Completed(handler);
  if (FAILED(result)) {
    *error = what + ": cannot wait for it (" + Hex(result) + ")";
    return false;
  }
  if (!handler->Wait(kPatienceMs)) {
    info->Cancel();
    *error = what + " did not finish within " + std::to_string(kPatienceMs / 1000) + " seconds";
    return false;
  }
  if (handler->Status() == Completed)
    return true;
  *error = what + OperationFailure(info.Get(), handler->Status());
  return false;
}

/// Waits for an operation that ends in an access status (RequestAccessAsync, SetStateAsync) and
/// takes that status. Succeeds when it completed and gave one; otherwise says why `what` did not.
bool AwaitAccessStatus(IAccessStatusOperation *operation, const std::string &what,
                       RadioAccessStatus *status, std::string *error) {
  if (!Await(operation, kIID_CompletedHandlerOfAccessStatus, what, error))
    return false;
  *status = RadioAccessStatus_Unspecified;
  const HRESULT result = operation->GetResults(status);
  if (FAILED(result)) {
    *error = what + " gave no status (" + Hex(result) + ")";
    return false;
  }
  return true;
}

std::string RadioName(std::size_t index, std::int32_t kind) {
  const char *kinds[] = {"Other", "WiFi", "MobileBroadband", "Bluetooth", "FM"};
  const std::string name = kind >= 0 && kind < 5 ? kinds[kind] : std::to_string(kind);
  return "radio " + std::to_string(index + 1) + " (" + name + ")";
}

/// Why a radio of `kind` switched from `before` to `wanted` shows `now` instead: "Wi-Fi stayed
/// off after the switch", or the state it shows.
std::string NotSwitched(std::int32_t kind, std::int32_t before, std::int32_t wanted,
                        std::int32_t now) {
  const char *states[] = {"unknown", "on", "off", "disabled"};
  const auto named = [&](std::int32_t state) {
    return state >= 0 && state < 4 ? std::string(states[state]) : std::to_string(state);
  };
  const std::string radio = kind == RadioKind_WiFi ? "Wi-Fi" : "Bluetooth";
  if (now == before)
    return radio + " stayed " + named(now) + " after the switch";
  return radio + " is " + named(now) + " after the switch to " + named(wanted);
}

} // namespace

std::string StateName(std::int32_t state) {
  const char *names[] = {"Unknown", "On", "Off", "Disabled"};
  return state >= 0 && state < 4 ? names[state] : std::to_string(state);
}

std::string AccessStatusName(std::int32_t status) {
  const char *names[] = {"Unspecified", "Allowed", "DeniedByUser", "DeniedBySystem"};
  return status >= 0 && status < 4 ? names[status] : std::to_string(status);
}

RadioSession::~RadioSession() {
  // Every reference goes before the apartment that holds it.
  m_radios.clear();
  m_statics.Reset();
  if (m_uninitialize)
    TheRuntime().RoUninitialize();
}

bool RadioSession::Open(std::string *error) {
  const Runtime &runtime = TheRuntime();
  if (!runtime.error.empty()) {
    *error = "this Windows has no radio API: " + runtime.error;
    return false;
  }
  PinThisLibrary();
  // A thread that already lives in a single-threaded apartment keeps it: the completion
  // handler is agile and needs none of its messages.
  const HRESULT initialised = runtime.RoInitialize(RO_INIT_MULTITHREADED);
  if (initialised == S_OK || initialised == S_FALSE) {
    m_uninitialize = true;
  } else if (initialised != RPC_E_CHANGED_MODE) {
    *error = "the Windows Runtime cannot be initialised (" + Hex(initialised) + ")";
    return false;
  }
  const HRESULT result =
      ActivateRadioStatics(kIID_IRadioStatics, reinterpret_cast<void **>(m_statics.GetAddressOf()));
  if (FAILED(result)) {
    *error = "this Windows has no radio API: Windows.Devices.Radios.Radio cannot be activated (" +
             Hex(result) + (result == REGDB_E_CLASSNOTREG ? ", class not registered)" : ")");
    return false;
  }
  if (m_statics == nullptr) {
    *error = "Windows.Devices.Radios.Radio activated, but gave no statics (" + Hex(result) + ")";
    return false;
  }
  return true;
}

bool RadioSession::ListRadios(std::vector<RadioReading> *radios, std::string *error) {
  ComPtr<IRadioListOperation> operation;
  const HRESULT result = m_statics->GetRadiosAsync(operation.GetAddressOf());
  m_radios.clear();
  if (!GotOperation(result, operation.Get(), "Radio.GetRadiosAsync", error) ||
      !Await(operation.Get(), kIID_CompletedHandlerOfRadios, "Radio.GetRadiosAsync", error) ||
      !ReadRadioList(operation.Get(), &m_radios, error))
    return false;
  radios->clear();
  for (const ListedRadio &listed : m_radios)
    radios->push_back(listed.reading);
  return true;
}

bool RadioSession::RequestAccess(std::string *error) {
  ComPtr<IAccessStatusOperation> operation;
  const HRESULT result = m_statics->RequestAccessAsync(operation.GetAddressOf());
  RadioAccessStatus status;
  if (!GotOperation(result, operation.Get(), "Radio.RequestAccessAsync", error) ||
      !AwaitAccessStatus(operation.Get(), "Radio.RequestAccessAsync", &status, error))
    return false;
  if (status != RadioAccessStatus_Allowed) {
    *error = "Windows does not let this program switch the radios: access is " +
             AccessStatusName(status) + " (Settings, Privacy, Radios)";
    return false;
  }
  return true;
}

bool RadioSession::SetState(std::size_t index, std::int32_t state, std::string *error) {
  RadioReading &reading = m_radios[index].reading;
  const std::string what = "switching " + RadioName(index, reading.kind) + " " + StateName(state);
  ComPtr<IAccessStatusOperation> operation;
  const HRESULT result = m_radios[index].radio->SetStateAsync(static_cast<RadioState>(state),
                                                              operation.GetAddressOf());
  RadioAccessStatus status;
  if (!GotOperation(result, operation.Get(), what, error) ||
      !AwaitAccessStatus(operation.Get(), what, &status, error))
    return false;
  if (status != RadioAccessStatus_Allowed) {
    *error = what + ": access is " + AccessStatusName(status);
    return false;
  }
  // Allowed is Windows' leave to switch, not the switch: the radio may stay as it was. It
  // counts as switched once it shows the state asked for, within the same patience.
  const DWORD start = GetTickCount();
  for (;;) {
    RadioState now = RadioState_Unknown;
    const HRESULT read = m_radios[index].radio->get_State(&now);
    if (FAILED(read)) {
      *error = RadioName(index, reading.kind) + " cannot tell its state after the switch (" +
               Hex(read) + ")";
      return false;
    }
    if (now == state)
      break;
    if (GetTickCount() - start >= kPatienceMs) {
      *error = NotSwitched(reading.kind, reading.state, state, now);
      return false;
    }
    Sleep(kReadBackPollMs);
  }
  reading.state = state;
  return true;
}

bool RadioSession::ReadState(std::size_t index, std::int32_t *state) {
  RadioState now = RadioState_Unknown;
  if (FAILED(m_radios[index].radio->get_State(&now)))
    return false;
  *state = now;
  return true;
}

} // namespace winradios
