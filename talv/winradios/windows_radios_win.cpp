#include "talv/winradios/windows_radios.h"

#include "talv/winradios/combase_win.h"

#include <roapi.h>
#include <winstring.h>

using Microsoft::WRL::ComPtr;

namespace winradios {
namespace {

/// What the library takes from combase.dll, resolved once per process.
struct Runtime {
  HRESULT(WINAPI *RoInitialize)(RO_INIT_TYPE) = nullptr;
  void(WINAPI *RoUninitialize)() = nullptr;
  HRESULT(WINAPI *RoGetActivationFactory)(HSTRING, REFIID, void **) = nullptr;
  HRESULT(WINAPI *WindowsCreateStringReference)
  (PCWSTR, UINT32, HSTRING_HEADER *, HSTRING *) = nullptr;
  HRESULT(WINAPI *CoCreateFreeThreadedMarshaler)(IUnknown *, IUnknown **) = nullptr;
  std::string error; // why the runtime is missing; empty when it is there
};

/// Loaded on first use and kept for the life of the process: the runtime's worker threads may
/// call into it after a request has ended.
const Runtime &TheRuntime() {
  static const Runtime runtime = [] {
    Runtime loaded;
    HMODULE combase = LoadCombase();
    if (combase == nullptr) {
      loaded.error = "combase.dll cannot be loaded (error " + std::to_string(GetLastError()) + ")";
      return loaded;
    }
    if (!Resolve(combase, "RoInitialize", &loaded.RoInitialize) ||
        !Resolve(combase, "RoUninitialize", &loaded.RoUninitialize) ||
        !Resolve(combase, "RoGetActivationFactory", &loaded.RoGetActivationFactory) ||
        !Resolve(combase, "WindowsCreateStringReference", &loaded.WindowsCreateStringReference) ||
        !Resolve(combase, "CoCreateFreeThreadedMarshaler", &loaded.CoCreateFreeThreadedMarshaler))
      loaded.error = "combase.dll lacks the Windows Runtime's functions";
    return loaded;
  }();
  return runtime;
}

/// Keeps this library in the process for good once it uses the runtime: the runtime's threads
/// call and release its completion handlers, whose code lives here, and may do so after the
/// request has returned and velmira has let the library go (an operation that did not finish in
/// time, or a thread that releases the handler just after it signalled the waiter).
void PinThisLibrary() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&PinThisLibrary), &self);
}

/// AsyncOperationCompletedHandler<T> for any T: signals an event when the operation completes.
/// Agile, so the runtime calls it on whatever thread finishes the operation, and the waiting
/// thread needs no message loop. Where COM must marshal it (a caller in a single-threaded
/// apartment, a class that completes in another apartment) it answers IMarshal through the
/// free-threaded marshaler, which hands the other apartment this very object.
class CompletionHandler final : public IAsyncOperationCompletedHandlerBase {
public:
  explicit CompletionHandler(const GUID &iid)
      : m_iid(iid), m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~CompletionHandler() {
    if (m_marshaler != nullptr)
      m_marshaler->Release();
    if (m_done != nullptr)
      CloseHandle(m_done);
  }
  CompletionHandler(const CompletionHandler &) = delete;
  CompletionHandler &operator=(const CompletionHandler &) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    if (object == nullptr)
      return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIID_IAgileObject) ||
        IsEqualGUID(iid, m_iid)) {
      *object = static_cast<IAsyncOperationCompletedHandlerBase *>(this);
      AddRef();
      return S_OK;
    }
    if (IsEqualGUID(iid, IID_IMarshal) && m_marshaler != nullptr)
      return m_marshaler->QueryInterface(iid, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_references); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&m_references);
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperationBase *, AsyncStatus status) override {
    m_status = status;
    SetEvent(m_done);
    return S_OK;
  }

  /// Makes the handler ready to be waited for: its event, and the marshaler it answers IMarshal
  /// through. Says in `error` why it cannot be.
  bool Prepare(std::string *error) {
    if (m_done == nullptr) {
      *error = "cannot create an event (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    const HRESULT result = TheRuntime().CoCreateFreeThreadedMarshaler(
        static_cast<IAsyncOperationCompletedHandlerBase *>(this), &m_marshaler);
    if (FAILED(result) || m_marshaler == nullptr) {
      *error = "cannot create the free-threaded marshaler (" + Hex(result) + ")";
      return false;
    }
    return true;
  }
  /// True when the operation completed, one way or another, within `milliseconds`.
  bool Wait(DWORD milliseconds) const {
    return WaitForSingleObject(m_done, milliseconds) == WAIT_OBJECT_0;
  }
  AsyncStatus Status() const { return m_status; }

private:
  LONG m_references = 1;
  const GUID m_iid;
  HANDLE m_done;
  IUnknown *m_marshaler = nullptr; // the free-threaded marshaler, aggregated
  volatile AsyncStatus m_status = Started;
};

/// The name of an AsyncStatus, as the API spells it.
std::string AsyncStatusName(AsyncStatus status) {
  const char *names[] = {"Started", "Completed", "Canceled", "Error"};
  return status >= 0 && status < 4 ? names[status] : std::to_string(static_cast<int>(status));
}

/// Why an operation that completed in `status`, other than Completed, failed: the error code it
/// gives for Error, else the status by name.
std::string Failure(IAsyncInfo *info, AsyncStatus status) {
  if (status == Canceled)
    return " was cancelled";
  if (status != Error)
    return " ended in status " + AsyncStatusName(status);
  HRESULT cause = S_OK;
  const HRESULT asked = info->get_ErrorCode(&cause);
  if (FAILED(asked))
    return " failed, and its error code cannot be read (" + Hex(asked) + ")";
  if (SUCCEEDED(cause))
    return " failed without an error code (" + Hex(cause) + ")";
  return " failed (" + Hex(cause) + ")";
}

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
  if (std::string reason; !handler->Prepare(&reason)) {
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
  *error = what + Failure(info.Get(), handler->Status());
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

  HSTRING_HEADER header;
  HSTRING name = nullptr;
  HRESULT result = runtime.WindowsCreateStringReference(
      kRadioClass, static_cast<UINT32>(wcslen(kRadioClass)), &header, &name);
  if (SUCCEEDED(result))
    result = runtime.RoGetActivationFactory(name, kIID_IRadioStatics,
                                            reinterpret_cast<void **>(m_statics.GetAddressOf()));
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
  HRESULT result = m_statics->GetRadiosAsync(operation.GetAddressOf());
  if (!GotOperation(result, operation.Get(), "Radio.GetRadiosAsync", error) ||
      !Await(operation.Get(), kIID_CompletedHandlerOfRadios, "Radio.GetRadiosAsync", error))
    return false;
  ComPtr<IRadioVectorView> list;
  UINT32 count = 0;
  result = operation->GetResults(list.GetAddressOf());
  if (SUCCEEDED(result))
    result = list != nullptr ? list->get_Size(&count) : E_POINTER;
  if (FAILED(result)) {
    *error = "Radio.GetRadiosAsync gave no list (" + Hex(result) + ")";
    return false;
  }
  m_radios.clear();
  m_readings.clear();
  for (UINT32 i = 0; i < count; ++i) {
    ComPtr<IRadio> radio;
    RadioKind kind = RadioKind_Other;
    RadioState state = RadioState_Unknown;
    const char *step = "cannot be read from the list";
    result = list->GetAt(i, radio.GetAddressOf());
    if (SUCCEEDED(result) && radio == nullptr)
      result = E_POINTER;
    if (SUCCEEDED(result)) {
      step = "cannot tell its kind";
      result = radio->get_Kind(&kind);
    }
    if (SUCCEEDED(result)) {
      step = "cannot tell its state";
      result = radio->get_State(&state);
    }
    // A radio that cannot be asked is no absent radio: the request fails.
    if (FAILED(result)) {
      *error = "radio " + std::to_string(i + 1) + " of " + std::to_string(count) + " " + step +
               " (" + Hex(result) + ")";
      return false;
    }
    m_radios.push_back(radio);
    m_readings.push_back({kind, state});
  }
  *radios = m_readings;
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
  const std::string what =
      "switching " + RadioName(index, m_readings[index].kind) + " " + StateName(state);
  ComPtr<IAccessStatusOperation> operation;
  const HRESULT result =
      m_radios[index]->SetStateAsync(static_cast<RadioState>(state), operation.GetAddressOf());
  RadioAccessStatus status;
  if (!GotOperation(result, operation.Get(), what, error) ||
      !AwaitAccessStatus(operation.Get(), what, &status, error))
    return false;
  if (status != RadioAccessStatus_Allowed) {
    *error = what + ": access is " + AccessStatusName(status);
    return false;
  }
  m_readings[index].state = state;
  return true;
}

bool RadioSession::ReadState(std::size_t index, std::int32_t *state) {
  RadioState now = RadioState_Unknown;
  if (FAILED(m_radios[index]->get_State(&now)))
    return false;
  *state = now;
  return true;
}

} // namespace winradios
