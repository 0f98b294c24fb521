/*
 * Builds the one-line failure reasons for asynchronous operations, gives delegates the COM
 * identity the runtime needs to call them from any thread, and turns a finished radio listing into
 * radios with their kind and state. A delegate must be prepared before it is handed out, and lives
 * until Drop releases its last reference.
 */
#include "talv/winradios/radio_list_win.h"

#include "talv/winradios/combase_win.h"

namespace winradios {

namespace {

/// The name of an AsyncStatus, as the API spells it.
std::string AsyncStatusName(AsyncStatus status) {
  const char *names[] = {"Started", "Completed", "Canceled", "Error"};
  // Indexes 0 to 3 follow AsyncStatus's values; any other value is written as its number, e.g.
  // "7".
  return status >= 0 && status < 4 ? names[status] : std::to_string(static_cast<int>(status));
}

} // namespace

/// Why an operation that completed in `status`, other than Completed, failed: the error code it
/// gives for Error, else the status by name.
std::string OperationFailure(IAsyncInfo *info, AsyncStatus status) {
  if (status == Canceled)
    return " was cancelled";
  if (status != Error)
    return " ended in status " + AsyncStatusName(status);
  // Starting at S_OK lets a read that succeeds yet reports a success code be told apart from a
  // real error code.
  HRESULT cause = S_OK;
  const HRESULT asked = info->get_ErrorCode(&cause);
  if (FAILED(asked))
    return " failed, and its error code cannot be read (" + Hex(asked) + ")";
  if (SUCCEEDED(cause))
    return " failed without an error code (" + Hex(cause) + ")";
  return " failed (" + Hex(cause) + ")";
}

AgileDelegate::~AgileDelegate() {
  if (m_marshaler != nullptr)
    m_marshaler->Release();
}

bool AgileDelegate::Prepare(std::string *error) {
  const Runtime &runtime = TheRuntime();
  if (!runtime.error.empty()) {
    *error = runtime.error;
    return false;
  }
  // Passing the delegate's own IUnknown as outer aggregates the marshaler, so its QueryInterface
  // calls come back to Query.
  const HRESULT result =
      runtime.CoCreateFreeThreadedMarshaler(Interface(IID_IUnknown), &m_marshaler);
  if (FAILED(result) || m_marshaler == nullptr) {
    *error = "cannot create the free-threaded marshaler (" + Hex(result) + ")";
    return false;
  }
  return true;
}

HRESULT AgileDelegate::Query(REFIID iid, void **object) {
  if (object == nullptr)
    return E_POINTER;
  // IMarshal goes to the inner marshaler, which is what lets another apartment get this object
  // instead of a proxy.
  if (IsEqualGUID(iid, IID_IMarshal) && m_marshaler != nullptr)
    return m_marshaler->QueryInterface(iid, object);
  // IAgileObject has no methods of its own, so the IUnknown pointer serves for it.
  IUnknown *own = Interface(IsEqualGUID(iid, kIID_IAgileObject) ? IID_IUnknown : iid);
  *object = own;
  if (own == nullptr)
    return E_NOINTERFACE;
  own->AddRef();
  return S_OK;
}

// Interlocked, because the runtime may add and drop references from several threads; the count
// starts at 1 for the creator.
ULONG AgileDelegate::Hold() { return InterlockedIncrement(&m_references); }

ULONG AgileDelegate::Drop() {
  const LONG left = InterlockedDecrement(&m_references);
  if (left == 0)
    delete this;
  return left;
}

bool ReadRadioList(IRadioListOperation *operation, std::vector<ListedRadio> *radios,
                   std::string *error) {
  Microsoft::WRL::ComPtr<IRadioVectorView> list;
  UINT32 count = 0;
  HRESULT result = operation->GetResults(list.GetAddressOf());
  if (SUCCEEDED(result))
    result = list != nullptr ? list->get_Size(&count) : E_POINTER;
  if (FAILED(result)) {
    *error = "Radio.GetRadiosAsync gave no list (" + Hex(result) + ")";
    return false;
  }
  if (count > kMostRadios) {
    *error = "Radio.GetRadiosAsync gave a list of " + std::to_string(count) +
             " radios, more than any machine has";
    return false;
  }
  // The caller's vector is left untouched by the checks above; from here it is rebuilt, and a
  // failing radio leaves the entries read before it.
  radios->clear();
  for (UINT32 i = 0; i < count; ++i) {
    ListedRadio listed{nullptr, {RadioKind_Other, RadioState_Unknown}};
    RadioKind kind = RadioKind_Other;
    RadioState state = RadioState_Unknown;
    // `step` follows the stage reached, so a radio 2 of 3 whose state cannot be read gives "radio
    // 2 of 3 cannot tell its state (0x...)".
    const char *step = "cannot be read from the list";
    result = list->GetAt(i, listed.radio.GetAddressOf());
    if (SUCCEEDED(result) && listed.radio == nullptr) {
      step = "is null in the list";
      result = E_POINTER;
    }
    if (SUCCEEDED(result)) {
      step = "cannot tell its kind";
      result = listed.radio->get_Kind(&kind);
    }
    if (SUCCEEDED(result)) {
      step = "cannot tell its state";
      result = listed.radio->get_State(&state);
    }
    if (FAILED(result)) {
      *error = "radio " + std::to_string(i + 1) + " of " + std::to_string(count) + " " + step +
               " (" + Hex(result) + ")";
      return false;
    }
    listed.reading = {kind, state};
    // Moving the ComPtr passes the radio's reference to the list without an extra AddRef.
    radios->push_back(std::move(listed));
  }
  return true;
}

} // namespace winradios
