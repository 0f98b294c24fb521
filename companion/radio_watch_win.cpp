/*
 * Binds the Windows Runtime from combase.dll, gets the Radio statics and starts an asynchronous
 * listing of radios whose completion posts `listed` to the window. TakeList then swaps the watched
 * radios for the listing's Wi-Fi and Bluetooth radios, each registered with the one Delegate,
 * which posts `changed` on every StateChanged. A Relist during a listing only marks
 * m_relistWanted, and TakeList starts that listing once the results are taken, so one listing runs
 * at a time. Forget unregisters every watched radio before a new list replaces it and when the
 * watch is destroyed.
 */
#include "companion/radio_watch_win.h"

#include "talv/winradios/combase_win.h"

#include <string>

using namespace winradios;

namespace companion {
namespace {

/// What the watch takes from combase.dll.
struct Runtime {
  // Resolved by name from combase.dll in Start; null until then.
  HRESULT(WINAPI *RoInitialize)(RO_INIT_TYPE) = nullptr;
  HRESULT(WINAPI *RoGetActivationFactory)(HSTRING, REFIID, void **) = nullptr;
  HRESULT(WINAPI *WindowsCreateStringReference)
  (PCWSTR, UINT32, HSTRING_HEADER *, HSTRING *) = nullptr;
};

} // namespace

/// The watch's one delegate, for the listing's completion and every radio's StateChanged: each
/// posts its message to the window, from whatever thread the runtime calls it on.
class RadioWatch::Delegate final : public IAsyncOperationCompletedHandlerBase,
                                   public IRadioStateChangedHandler {
public:
  Delegate(HWND window, UINT listed, UINT changed)
      : m_window(window), m_listed(listed), m_changed(changed) {}
  virtual ~Delegate() = default;

  // Every accepted IID except the state-changed one answers with the completion-handler base, and
  // a successful query adds a reference, as COM requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIID_IAgileObject) ||
        IsEqualGUID(iid, kIID_CompletedHandlerOfRadios))
      *object = static_cast<IAsyncOperationCompletedHandlerBase *>(this);
    else if (IsEqualGUID(iid, kIID_RadioStateChangedHandler))
      *object = static_cast<IRadioStateChangedHandler *>(this);
    else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_references); }
  // The count starts at one, the watch's reference, released in its destructor; the delegate is
  // freed when the last holder, the watch or the runtime, releases it.
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&m_references);
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperationBase *, AsyncStatus) override {
    // PostMessageW does not wait, so the runtime's thread never blocks on the window's thread.
    PostMessageW(m_window, m_listed, 0, 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IRadio *, IInspectable *) override {
    PostMessageW(m_window, m_changed, 0, 0);
    return S_OK;
  }

private:
  const HWND m_window;
  const UINT m_listed, m_changed;
  LONG m_references = 1;
};

std::unique_ptr<RadioWatch> RadioWatch::Start(HWND window, UINT listed, UINT changed,
                                              std::string *error) {
  Runtime runtime;
  HMODULE combase = LoadCombase();
  if (combase == nullptr || !Resolve(combase, "RoInitialize", &runtime.RoInitialize) ||
      !Resolve(combase, "RoGetActivationFactory", &runtime.RoGetActivationFactory) ||
      !Resolve(combase, "WindowsCreateStringReference", &runtime.WindowsCreateStringReference)) {
    *error = "this Windows has no Windows Runtime (combase.dll)";
    return nullptr;
  }
  // The process's apartment for as long as it runs: the delegates are called on the runtime's
  // own threads.
  const HRESULT initialised = runtime.RoInitialize(RO_INIT_MULTITHREADED);
  // RPC_E_CHANGED_MODE means the thread already has another kind of apartment; the watch carries
  // on in it.
  if (FAILED(initialised) && initialised != RPC_E_CHANGED_MODE) {
    *error = "the Windows Runtime cannot start (" + Hex(initialised) + ")";
    return nullptr;
  }
  HSTRING_HEADER header;
  HSTRING name = nullptr;
  std::unique_ptr<RadioWatch> watch(new RadioWatch());
  // std::size counts the array's terminating null, so one is taken off: a 3-character name in a
  // 4-element array has length 3.
  HRESULT result = runtime.WindowsCreateStringReference(
      kRadioClass, static_cast<UINT32>(std::size(kRadioClass) - 1), &header, &name);
  if (SUCCEEDED(result))
    result = runtime.RoGetActivationFactory(
        name, kIID_IRadioStatics, reinterpret_cast<void **>(watch->m_statics.GetAddressOf()));
  if (FAILED(result)) {
    *error = "this Windows has no radio API (Windows.Devices.Radios.Radio: " + Hex(result) + ")";
    return nullptr;
  }
  watch->m_delegate = new Delegate(window, listed, changed);
  watch->Relist();
  // With no listing, Relist could not start it or hook its completion, so `listed` would never
  // come.
  if (!watch->m_listing) {
    *error = "the radios cannot be listed";
    return nullptr;
  }
  return watch;
}

RadioWatch::~RadioWatch() {
  Forget();
  if (m_delegate != nullptr)
    static_cast<IAsyncOperationCompletedHandlerBase *>(m_delegate)->Release();
}

void RadioWatch::Relist() {
  // The wanted listing is started by TakeList once the running one is taken.
  if (m_listing) {
    m_relistWanted = true;
    return;
  }
  m_relistWanted = false;
  IAsyncOperationCompletedHandlerBase *handler = m_delegate;
  // On any failure m_listing is emptied, so later calls see no listing rather than one that never
  // completes.
  if (FAILED(m_statics->GetRadiosAsync(m_listing.GetAddressOf())) || !m_listing ||
      FAILED(m_listing->put_Completed(handler)))
    m_listing.Reset();
}

bool RadioWatch::TakeList(std::string *error) {
  if (!m_listing)
    return true; // a message from a listing already taken
  Microsoft::WRL::ComPtr<IRadioVectorView> list;
  const HRESULT result = m_listing->GetResults(list.GetAddressOf());
  // Emptied before Relist so that Relist starts a listing instead of only setting the flag again.
  m_listing.Reset();
  if (m_relistWanted)
    Relist();
  UINT32 size = 0;
  if (FAILED(result) || !list || FAILED(list->get_Size(&size))) {
    *error = "the radios cannot be listed (" + Hex(result) + ")";
    return false;
  }
  // Only after a successful listing, so a failed one leaves the earlier radios watched.
  Forget();
  IRadioStateChangedHandler *handler = m_delegate;
  for (UINT32 i = 0; i < size; ++i) {
    WatchedRadio watched{};
    RadioKind kind = RadioKind_Other;
    if (FAILED(list->GetAt(i, watched.radio.GetAddressOf())) ||
        FAILED(watched.radio->get_Kind(&kind)) ||
        (kind != RadioKind_WiFi && kind != RadioKind_Bluetooth))
      continue;
    // A radio whose registration fails is not kept, so Forget removes only tokens that were added.
    if (SUCCEEDED(watched.radio->add_StateChanged(handler, &watched.token)))
      m_radios.push_back(std::move(watched));
  }
  return true;
}

void RadioWatch::Forget() {
  for (WatchedRadio &watched : m_radios)
    watched.radio->remove_StateChanged(watched.token);
  m_radios.clear();
}

} // namespace companion
