/*
 * Watches the Wi-Fi and Bluetooth radios through the Windows Runtime and reports to one window
 * only by posted messages. Start activates the radio statics, makes a single delegate and begins a
 * listing. The listing's completion posts `listed`, after which the window calls TakeList, which
 * swaps the watched radios and subscribes the delegate to each one's StateChanged. Only one
 * listing runs at a time: a Relist during one sets m_relistWanted, and TakeList or GiveUpListing
 * then starts the next. The window uses ListingDueMs to decide when to call GiveUpListing.
 */
#include "companion/windows/radio_watch_win.h"

#include "companion/change_rules.h"
#include "talv/winradios/combase_win.h"

#include <string>

using namespace winradios;

namespace companion {

/// The watch's one delegate, for the listing's completion and every radio's StateChanged: each
/// posts its message to the window, from whatever thread the runtime calls it on.
class RadioWatch::Delegate final : public AgileDelegate,
                                   public IAsyncOperationCompletedHandlerBase,
                                   public IRadioStateChangedHandler {
public:
  Delegate(HWND window, UINT listed, UINT changed)
      : m_window(window), m_listed(listed), m_changed(changed) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    return Query(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Hold(); }
  ULONG STDMETHODCALLTYPE Release() override { return Drop(); }
  // The completion status is ignored here, because TakeList reads it itself from the operation.
  HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperationBase *, AsyncStatus) override {
    PostMessageW(m_window, m_listed, 0, 0);
    return S_OK;
  }
  // Which radio changed is not passed on, because the window rereads every radio anyway.
  HRESULT STDMETHODCALLTYPE Invoke(IRadio *, IInspectable *) override {
    PostMessageW(m_window, m_changed, 0, 0);
    return S_OK;
  }

protected:
  // IUnknown goes through the completion base alone, so both interfaces give the same identity.
  IUnknown *Interface(REFIID iid) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIID_CompletedHandlerOfRadios))
      return static_cast<IAsyncOperationCompletedHandlerBase *>(this);
    if (IsEqualGUID(iid, kIID_RadioStateChangedHandler))
      return static_cast<IRadioStateChangedHandler *>(this);
    return nullptr;
  }

private:
  const HWND m_window;
  const UINT m_listed, m_changed;
};

std::unique_ptr<RadioWatch> RadioWatch::Start(HWND window, UINT listed, UINT changed,
                                              std::string *error) {
  const Runtime &runtime = TheRuntime();
  if (!runtime.error.empty()) {
    *error = "this Windows has no Windows Runtime: " + runtime.error;
    return nullptr;
  }
  // The process's apartment for as long as it runs: the delegates are called on the runtime's
  // own threads.
  const HRESULT initialised = runtime.RoInitialize(RO_INIT_MULTITHREADED);
  // RPC_E_CHANGED_MODE means the thread already has another apartment, and the watch goes on
  // regardless.
  if (FAILED(initialised) && initialised != RPC_E_CHANGED_MODE) {
    *error = "the Windows Runtime cannot start (" + Hex(initialised) + ")";
    return nullptr;
  }
  std::unique_ptr<RadioWatch> watch(new RadioWatch());
  const HRESULT result = ActivateRadioStatics(
      kIID_IRadioStatics, reinterpret_cast<void **>(watch->m_statics.GetAddressOf()));
  // A success code with no object counts as a failure too.
  if (FAILED(result) || !watch->m_statics) {
    *error = "this Windows has no radio API (Windows.Devices.Radios.Radio: " + Hex(result) + ")";
    return nullptr;
  }
  // The watch keeps this pointer and releases it once, in its destructor. Returning null below
  // destroys the watch, which releases the delegate.
  watch->m_delegate = new Delegate(window, listed, changed);
  if (std::string reason; !watch->m_delegate->Prepare(&reason) || !watch->Relist(&reason)) {
    *error = "the radios cannot be listed: " + reason;
    return nullptr;
  }
  return watch;
}

RadioWatch::~RadioWatch() {
  // Radios are unsubscribed before the watch drops its delegate.
  Forget();
  if (m_delegate != nullptr)
    static_cast<IAsyncOperationCompletedHandlerBase *>(m_delegate)->Release();
}

bool RadioWatch::Relist(std::string *error) {
  // A request made during a listing is only remembered. It is served when that listing is taken or
  // given up.
  if (m_listing) {
    m_relistWanted = true;
    return true;
  }
  m_relistWanted = false;
  const HRESULT started = m_statics->GetRadiosAsync(m_listing.GetAddressOf());
  if (FAILED(started) || !m_listing) {
    *error = "Radio.GetRadiosAsync " +
             (FAILED(started) ? "failed (" + Hex(started) + ")"
                              : "answered " + Hex(started) + " but gave no operation");
    m_listing.Reset();
    return false;
  }
  // The deadline is measured from here, before the completion handler is set.
  m_listingStartMs = NowMs();
  const HRESULT waited =
      m_listing->put_Completed(static_cast<IAsyncOperationCompletedHandlerBase *>(m_delegate));
  if (FAILED(waited)) {
    *error = "Radio.GetRadiosAsync: cannot wait for it (" + Hex(waited) + ")";
    m_listing.Reset();
    return false;
  }
  return true;
}

std::int64_t RadioWatch::ListingDueMs() const {
  return m_listing ? m_listingStartMs + kPatienceMs : -1;
}

void RadioWatch::GiveUpListing(std::string *error) {
  Microsoft::WRL::ComPtr<IAsyncInfo> info;
  // After Reset, a late `listed` from the cancelled operation finds no listing, so TakeList
  // answers Pending.
  if (m_listing && SUCCEEDED(m_listing.As(&info)))
    info->Cancel();
  m_listing.Reset();
  *error = "Radio.GetRadiosAsync did not finish within " + std::to_string(kPatienceMs / 1000) +
           " seconds";
  if (std::string reason; m_relistWanted && !Relist(&reason))
    *error += "; " + reason;
}

RadioWatch::Listing RadioWatch::TakeList(std::string *error) {
  Microsoft::WRL::ComPtr<IAsyncInfo> info;
  AsyncStatus status = Started;
  // A missing listing or one still Started means the message is stale.
  if (!m_listing || FAILED(m_listing.As(&info)) || FAILED(info->get_Status(&status)) ||
      status == Started)
    return Listing::Pending;
  // m_listing is emptied first, because Relist would otherwise only set m_relistWanted.
  const Microsoft::WRL::ComPtr<IRadioListOperation> listing = std::move(m_listing);
  std::string relisting;
  if (m_relistWanted && !Relist(&relisting))
    relisting = "; " + relisting;
  std::vector<ListedRadio> radios;
  // A status other than Completed, such as a cancel or an error, is refused. The radios before
  // stay watched, since Forget has not run yet.
  if (status != Completed) {
    *error = "Radio.GetRadiosAsync" + OperationFailure(info.Get(), status) + relisting;
    return Listing::Refused;
  }
  if (!ReadRadioList(listing.Get(), &radios, error)) {
    *error += relisting;
    return Listing::Refused;
  }
  error->clear();
  Forget();
  IRadioStateChangedHandler *handler = m_delegate;
  // The index counts every listed radio, including those of skipped kinds. If the third listed
  // radio fails, the message says "radio 3", and only the first failure is named.
  for (std::size_t i = 0; i < radios.size(); ++i) {
    const std::int32_t kind = radios[i].reading.kind;
    if (kind != RadioKind_WiFi && kind != RadioKind_Bluetooth)
      continue;
    WatchedRadio watched{radios[i].radio, {}};
    const HRESULT added = watched.radio->add_StateChanged(handler, &watched.token);
    if (SUCCEEDED(added))
      m_radios.push_back(std::move(watched));
    else if (error->empty())
      *error = "radio " + std::to_string(i + 1) + " cannot be watched (" + Hex(added) + ")";
  }
  if (!relisting.empty())
    *error += error->empty() ? relisting.substr(2) : relisting;
  return Listing::Watched;
}

void RadioWatch::Forget() {
  for (WatchedRadio &watched : m_radios)
    watched.radio->remove_StateChanged(watched.token);
  m_radios.clear();
}

} // namespace companion
