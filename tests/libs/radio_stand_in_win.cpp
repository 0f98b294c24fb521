// A stand-in for Windows' Windows.Devices.Radios.Radio class, for the tests: an activatable class
// in a DLL of its own, which the tests register in the Wine prefix as Windows registers its own
// (HKLM\Software\Microsoft\WindowsRuntime\ActivatableClassId\Windows.Devices.Radios.Radio, value
// DllPath), so that the library under test reaches it through the runtime's real activation.
//
// Its radios and their behaviour come from the file that VELMIRA_TEST_RADIOS names, read afresh
// by every GetRadiosAsync; a switch writes the file back. Every call is logged, one line each, to
// the same name with ".log" added. One directive a line:
//   radio KIND STATE [OPTION]          KIND wifi, bluetooth, mobile, fm or other; STATE unknown,
//                                      on, off or disabled. OPTION is deny (SetStateAsync answers
//                                      DeniedByUser), one of the BEHAVIOURs below for
//                                      SetStateAsync, gone-after N: the radio is listed by the
//                                      process's first N GetRadiosAsync only, stays: its switches
//                                      answer Allowed and leave it as it is, or lags N: a switch
//                                      shows on the radio N milliseconds after it answered
//   list BEHAVIOUR                     the same for GetRadiosAsync; or null-entry (the list holds
//                                      a null before the radios) or huge-size (the list says it
//                                      holds 0xFFFFFFFF radios and answers GetAt for any index)
//   access STATUS|BEHAVIOUR            RequestAccessAsync: allowed (the default), denied-by-user,
//                                      denied-by-system or unspecified; or a BEHAVIOUR
//   kind fail                          Radio.Kind fails
//   delay MILLISECONDS                 how long every operation takes (50 unless told), on a
//                                      thread of its own, which then calls the handler
//   marshal                            put_Completed marshals the handler to the thread that
//                                      completes the operation, in the multithreaded apartment,
//                                      as Windows does for a class in another apartment, and
//                                      add_StateChanged marshals its handler likewise (through
//                                      the global interface table) to the thread that raises it
// A BEHAVIOUR, of an operation: fail (ends in Error 0x800710DF), slow (takes a minute), null (the
// start answers S_OK and no operation), late-error and late-cancel (the switch acts, then the
// operation ends in Error 0x8007001F or Canceled), no-results (completes, but GetResults fails),
// no-code (ends in Error with error code S_OK), odd-status (completes in status 7), crash (the
// thread that would complete it writes through a null pointer). Of a radio,
// fail and slow hold for every switch; the others for its first switch in the process only, so
// that setting it back works.
//
// A radio that somebody watches (Radio.StateChanged) raises the event when its state in the file
// changes, whoever changed it: another process's switch, or a test that writes the file behind
// the watcher's back. A thread watches the file's folder for that once the first handler comes.
#include "talv/winradios/radio_events_abi.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace winradios;

namespace {

constexpr DWORD kSlowMs = 60000;
// Windows Runtime errors that mingw-w64's winerror.h lacks.
constexpr HRESULT kIllegalMethodCall = static_cast<HRESULT>(0x8000000EL);
constexpr HRESULT kIllegalDelegateAssignment = static_cast<HRESULT>(0x80000018L);
constexpr HRESULT kBounds = static_cast<HRESULT>(0x8000000BL);

const char *const kKinds[] = {"other", "wifi", "mobile", "bluetooth", "fm"};
const char *const kStates[] = {"unknown", "on", "off", "disabled"};
const char *const kAccess[] = {"unspecified", "allowed", "denied-by-user", "denied-by-system"};

int Find(const char *const *names, int count, const std::string &name) {
  for (int i = 0; i < count; ++i)
    if (name == names[i])
      return i;
  return -1;
}

struct StandInRadio {
  int kind = 0;
  int state = 0;
  std::string option;   // "", "deny", a behaviour or "gone-after"
  std::string rest;     // the line after the state, as written
  unsigned number = 0;  // gone-after: the lists that still show it; lags: milliseconds
  std::size_t line = 0; // its line in the file, which stays its identity
};

/// The file's contents, process-wide.
struct Model {
  std::vector<std::string> lines;
  std::vector<StandInRadio> radios;
  std::string list, access = "allowed";
  bool kindFails = false;
  bool marshal = false;
  DWORD delay = 50;
};

CRITICAL_SECTION g_lock;
Model g_model;
/// GetRadiosAsync calls in this process so far.
unsigned g_lists = 0;
/// The file lines of the radios switched in this process so far.
std::vector<std::size_t> g_switched;

std::string StatePath() {
  char path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("VELMIRA_TEST_RADIOS", path, sizeof path);
  return length > 0 && length < sizeof path ? path : "";
}

/// Appends `line` to the log. The companion and Velmira.exe write to it at once: opened for
/// appending only, each line is one write at the file's end, where the C library's append mode
/// seeks first and so lets two writers overwrite each other.
void Log(const std::string &line) {
  const std::string path = StatePath() + ".log";
  const HANDLE log = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE)
    return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(log);
}

/// Reads the file into g_model; the caller holds g_lock.
void Load() {
  g_model = Model();
  FILE *file = std::fopen(StatePath().c_str(), "rb");
  if (file == nullptr)
    return;
  std::string text;
  char buffer[512];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    text.append(buffer, got);
  std::fclose(file);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    std::istringstream words(line);
    std::string directive, first, second, third;
    unsigned fourth = 0;
    words >> directive >> first >> second >> third >> fourth;
    if (directive == "radio") {
      StandInRadio radio;
      radio.kind = Find(kKinds, 5, first);
      radio.state = Find(kStates, 4, second);
      radio.option = third;
      radio.rest = third.empty() ? "" : line.substr(line.find(third));
      radio.number = fourth;
      radio.line = g_model.lines.size();
      g_model.radios.push_back(radio);
    } else if (directive == "list") {
      g_model.list = first;
    } else if (directive == "access") {
      g_model.access = first;
    } else if (directive == "kind") {
      g_model.kindFails = first == "fail";
    } else if (directive == "marshal") {
      g_model.marshal = true;
    } else if (directive == "delay") {
      g_model.delay = static_cast<DWORD>(std::stoul(first));
    }
    g_model.lines.push_back(line);
  }
}

/// Writes g_model back, the radio lines with their present states; the caller holds g_lock.
void Save() {
  std::string text;
  for (std::size_t i = 0; i < g_model.lines.size(); ++i) {
    std::string line = g_model.lines[i];
    for (const StandInRadio &radio : g_model.radios)
      if (radio.line == i) {
        line = std::string("radio ") + kKinds[radio.kind] + " " + kStates[radio.state];
        if (!radio.rest.empty())
          line += " " + radio.rest;
      }
    text += line + "\n";
  }
  if (FILE *file = std::fopen(StatePath().c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

class Locked {
public:
  Locked() { EnterCriticalSection(&g_lock); }
  ~Locked() { LeaveCriticalSection(&g_lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

/// Reference counting and IInspectable for the stand-in's objects.
template <typename Base> class Object : public Base {
public:
  virtual ~Object() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_references); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&m_references);
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG *count, IID **iids) override {
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING *name) override {
    *name = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel *level) override {
    *level = BaseTrust;
    return S_OK;
  }

protected:
  HRESULT Answer(void *self, void **object) {
    *object = self;
    AddRef();
    return S_OK;
  }

private:
  LONG m_references = 1;
};

/// The radio on line `line` of the file, or null once it has left.
StandInRadio *RadioOnLine(std::size_t line) {
  for (StandInRadio &radio : g_model.radios)
    if (radio.line == line)
      return &radio;
  return nullptr;
}

/// Gives the radio on line `line` the state `value`, in the file too.
void Switch(std::size_t line, RadioState value) {
  Locked locked;
  if (StandInRadio *radio = RadioOnLine(line)) {
    radio->state = value;
    Save();
  }
}

/// Switch, `lagMs` milliseconds from now, on a thread of its own.
void SwitchLater(std::size_t line, RadioState value, DWORD lagMs) {
  struct Later {
    std::size_t line;
    RadioState value;
    DWORD lagMs;
  };
  auto *later = new Later{line, value, lagMs};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void *parameter) -> DWORD {
        auto *later = static_cast<Later *>(parameter);
        Sleep(later->lagMs);
        Switch(later->line, later->value);
        delete later;
        return 0;
      },
      later, 0, nullptr);
  if (thread != nullptr)
    CloseHandle(thread);
}

enum class Behaviour {
  Complete,
  Fail,
  Slow,
  Null,
  LateError,
  LateCancel,
  NoResults,
  NoCode,
  Odd,
  Crash
};

Behaviour BehaviourOf(const std::string &option) {
  const struct {
    const char *name;
    Behaviour behaviour;
  } names[] = {{"fail", Behaviour::Fail},
               {"slow", Behaviour::Slow},
               {"null", Behaviour::Null},
               {"late-error", Behaviour::LateError},
               {"late-cancel", Behaviour::LateCancel},
               {"no-results", Behaviour::NoResults},
               {"no-code", Behaviour::NoCode},
               {"odd-status", Behaviour::Odd},
               {"crash", Behaviour::Crash}};
  for (const auto &name : names)
    if (option == name.name)
      return name.behaviour;
  return Behaviour::Complete;
}

/// The status a completed operation of `behaviour` ends in, and the error code it gives.
AsyncStatus EndOf(Behaviour behaviour, HRESULT *error) {
  *error = S_OK;
  switch (behaviour) {
  case Behaviour::Fail:
    *error = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_AVAILABLE);
    return Error;
  case Behaviour::LateError:
    *error = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    return Error;
  case Behaviour::NoCode:
    return Error;
  case Behaviour::LateCancel:
    return Canceled;
  case Behaviour::Odd:
    return static_cast<AsyncStatus>(7);
  default:
    return Completed;
  }
}

/// Whether an operation of `behaviour` does its work before it ends.
bool Acts(Behaviour behaviour) {
  return behaviour != Behaviour::Fail && behaviour != Behaviour::NoCode;
}

/// IAsyncOperation<Result> with IAsyncInfo: `work` runs on a thread of its own after the delay,
/// and its result completes the operation; then the handler is called on that thread.
template <typename Result> class Operation final : public Object<IAsyncOperationOf<Result>> {
public:
  Operation(const GUID &iid, const GUID &handlerIid, Behaviour behaviour,
            std::function<Result()> work)
      : m_iid(iid), m_handlerIid(handlerIid), m_behaviour(behaviour), m_work(std::move(work)) {
    m_info.owner = this;
    {
      Locked locked;
      m_delay = g_model.delay;
      m_marshal = g_model.marshal;
    }
    this->AddRef(); // the thread's
    HANDLE thread = CreateThread(nullptr, 0, &Operation::Run, this, 0, nullptr);
    if (thread != nullptr)
      CloseHandle(thread);
  }
  ~Operation() override {
    if (m_handler != nullptr)
      m_handler->Release();
    if (m_marshaled != nullptr)
      m_marshaled->Release();
    if constexpr (std::is_pointer_v<Result>)
      if (m_result != nullptr)
        m_result->Release();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIID_IInspectable) ||
        IsEqualGUID(iid, m_iid))
      return this->Answer(static_cast<IAsyncOperationOf<Result> *>(this), object);
    if (IsEqualGUID(iid, kIID_IAsyncInfo))
      return this->Answer(&m_info, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE put_Completed(IUnknown *handler) override {
    // Only a handler that answers the IID of AsyncOperationCompletedHandler<Result> is taken.
    IAsyncOperationCompletedHandlerBase *typed = nullptr;
    if (handler == nullptr ||
        FAILED(handler->QueryInterface(m_handlerIid, reinterpret_cast<void **>(&typed))))
      return E_NOINTERFACE;
    AsyncStatus status;
    {
      Locked locked;
      if (m_handler != nullptr || m_marshaled != nullptr) {
        typed->Release();
        return kIllegalDelegateAssignment;
      }
      status = m_status;
      if (status == Started && m_marshal) {
        // Into a stream, for the completing thread to take out in its own apartment.
        const HRESULT marshaled =
            CoMarshalInterThreadInterfaceInStream(m_handlerIid, typed, &m_marshaled);
        Log(SUCCEEDED(marshaled) ? "marshaled" : "cannot marshal the handler");
        typed->Release();
        return marshaled;
      }
      if (status == Started)
        m_handler = typed;
    }
    if (status != Started) {
      typed->Invoke(this, status);
      typed->Release();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Completed(IUnknown **handler) override {
    *handler = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetResults(Result *result) override {
    Locked locked;
    if (m_status != Completed)
      return kIllegalMethodCall;
    if (m_behaviour == Behaviour::NoResults)
      return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    *result = m_result;
    if constexpr (std::is_pointer_v<Result>)
      if (m_result != nullptr)
        m_result->AddRef();
    return S_OK;
  }

private:
  struct Info final : public IAsyncInfo {
    Operation *owner = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
      return owner->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner->Release(); }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG *count, IID **iids) override {
      return owner->GetIids(count, iids);
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING *name) override {
      return owner->GetRuntimeClassName(name);
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel *level) override {
      return owner->GetTrustLevel(level);
    }
    HRESULT STDMETHODCALLTYPE get_Id(unsigned int *id) override {
      *id = 1;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus *status) override {
      Locked locked;
      *status = owner->m_status;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT *code) override {
      Locked locked;
      *code = owner->m_status == Error ? owner->m_error : S_OK;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override {
      Log("cancel");
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
  };

  static DWORD WINAPI Run(void *parameter) {
    auto *self = static_cast<Operation *>(parameter);
    Sleep(self->m_behaviour == Behaviour::Slow ? kSlowMs : self->m_delay);
    if (self->m_behaviour == Behaviour::Crash) {
      volatile int *nowhere = nullptr;
      *nowhere = 1; // NOLINT(clang-analyzer-core.NullDereference): the crash asked for
    }
    // A thread of the multithreaded apartment, as the runtime's own completing threads are.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    IAsyncOperationCompletedHandlerBase *handler = nullptr;
    IStream *marshaled = nullptr;
    AsyncStatus status;
    {
      Locked locked;
      if (Acts(self->m_behaviour))
        self->m_result = self->m_work();
      self->m_status = EndOf(self->m_behaviour, &self->m_error);
      status = self->m_status;
      std::swap(handler, self->m_handler);
      std::swap(marshaled, self->m_marshaled);
    }
    if (marshaled != nullptr &&
        FAILED(CoGetInterfaceAndReleaseStream(marshaled, self->m_handlerIid,
                                              reinterpret_cast<void **>(&handler))))
      Log("cannot unmarshal the handler");
    if (handler != nullptr) {
      handler->Invoke(self, status);
      handler->Release();
    }
    if (com)
      CoUninitialize();
    self->Release();
    return 0;
  }

  const GUID m_iid, m_handlerIid;
  const Behaviour m_behaviour;
  std::function<Result()> m_work;
  DWORD m_delay = 0;
  bool m_marshal = false;
  IStream *m_marshaled = nullptr; // the handler, marshaled for the completing thread
  Info m_info;
  AsyncStatus m_status = Started;
  HRESULT m_error = S_OK;
  Result m_result{};
  IAsyncOperationCompletedHandlerBase *m_handler = nullptr;
};

IAccessStatusOperation *AccessOperation(Behaviour behaviour,
                                        std::function<RadioAccessStatus()> work) {
  return new Operation<RadioAccessStatus>(kIID_IAsyncOperationOfAccessStatus,
                                          kIID_CompletedHandlerOfAccessStatus, behaviour,
                                          std::move(work));
}

class StandInRadioObject final : public Object<IRadio> {
public:
  /// The `index`th radio listed, the one on line `line` of the file.
  StandInRadioObject(std::size_t index, std::size_t line, int kind, int state)
      : m_index(index), m_line(line), m_kind(kind), m_state(state) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIID_IInspectable) ||
        IsEqualGUID(iid, kIID_IRadio))
      return Answer(static_cast<IRadio *>(this), object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE SetStateAsync(RadioState value,
                                          IAccessStatusOperation **operation) override {
    Log("set " + std::to_string(m_index + 1) + " " + kStates[value]);
    std::string option;
    DWORD lagMs = 0;
    {
      Locked locked;
      if (const StandInRadio *radio = RadioOnLine(m_line)) {
        option = radio->option;
        lagMs = radio->number;
      }
      const bool first =
          std::find(g_switched.begin(), g_switched.end(), m_line) == g_switched.end();
      if (!first && option != "deny" && option != "fail" && option != "slow" && option != "stays" &&
          option != "lags")
        option.clear();
      g_switched.push_back(m_line);
    }
    const std::size_t line = m_line;
    auto work = [line, value, option, lagMs] {
      if (option == "deny")
        return RadioAccessStatus_DeniedByUser;
      if (option == "stays")
        return RadioAccessStatus_Allowed;
      if (option == "lags") {
        SwitchLater(line, value, lagMs);
        return RadioAccessStatus_Allowed;
      }
      Switch(line, value);
      return RadioAccessStatus_Allowed;
    };
    if (BehaviourOf(option) == Behaviour::Null) {
      *operation = nullptr;
      return S_OK;
    }
    *operation = AccessOperation(BehaviourOf(option), work);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_StateChanged(IUnknown *handler,
                                             EventRegistrationToken *token) override;
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override;
  /// The radio's present state, as a Windows radio tells it; the listed one once it has left.
  HRESULT STDMETHODCALLTYPE get_State(RadioState *value) override {
    Locked locked;
    const StandInRadio *radio = RadioOnLine(m_line);
    *value = static_cast<RadioState>(radio != nullptr ? radio->state : m_state);
    return S_OK;
  }
  /// Takes the state that the file gives this radio now; true when it changed. The caller holds
  /// g_lock.
  bool TakeState() {
    if (m_index >= g_model.radios.size() || g_model.radios[m_index].state == m_state)
      return false;
    m_state = g_model.radios[m_index].state;
    Log("changed " + std::to_string(m_index + 1) + " " + kStates[m_state]);
    return true;
  }
  HRESULT STDMETHODCALLTYPE get_Name(HSTRING *value) override {
    *value = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(RadioKind *value) override {
    Locked locked;
    if (g_model.kindFails)
      return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_AVAILABLE);
    *value = static_cast<RadioKind>(m_kind);
    return S_OK;
  }

private:
  const std::size_t m_index, m_line;
  const int m_kind;
  int m_state; // under g_lock
};

/// One StateChanged handler, with the radio it watches: the handler itself, or where the class
/// marshals it, its cookie in the global interface table.
struct Subscription {
  StandInRadioObject *radio;
  IRadioStateChangedHandler *handler;
  DWORD cookie;
  std::int64_t token;
};
std::vector<Subscription> g_subscriptions; // under g_lock
std::int64_t g_lastToken = 0;
bool g_watchingFile = false;

/// The process's global interface table, through which a marshaled handler is taken on the
/// raising thread, as that thread's apartment must have it.
IGlobalInterfaceTable *InterfaceTable() {
  static IGlobalInterfaceTable *const table = [] {
    IGlobalInterfaceTable *created = nullptr;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IGlobalInterfaceTable, reinterpret_cast<void **>(&created));
    return created;
  }();
  return table;
}

/// Reads the file again and raises StateChanged for every watched radio whose state changed.
void RaiseChanges() {
  std::vector<Subscription> raised;
  {
    Locked locked;
    Load();
    for (const Subscription &subscription : g_subscriptions)
      if (subscription.radio->TakeState()) {
        subscription.radio->AddRef();
        if (subscription.handler != nullptr)
          subscription.handler->AddRef();
        raised.push_back(subscription);
      }
  }
  for (Subscription &subscription : raised) {
    if (subscription.handler == nullptr && FAILED(InterfaceTable()->GetInterfaceFromGlobal(
                                               subscription.cookie, kIID_RadioStateChangedHandler,
                                               reinterpret_cast<void **>(&subscription.handler))))
      Log("cannot unmarshal the handler");
    if (subscription.handler != nullptr) {
      subscription.handler->Invoke(subscription.radio, nullptr);
      subscription.handler->Release();
    }
    subscription.radio->Release();
  }
}

/// Watches the file's folder, armed by `parameter` (a change notification), for as long as the
/// process lives. A write after the radios were listed and before it runs is found at once.
DWORD WINAPI WatchFile(void *parameter) {
  HANDLE change = parameter;
  // A thread of the multithreaded apartment, as the runtime's own raising threads are.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  RaiseChanges();
  while (WaitForSingleObject(change, INFINITE) == WAIT_OBJECT_0) {
    FindNextChangeNotification(change); // before reading, so that no later write is missed
    RaiseChanges();
  }
  return 0;
}

/// Arms the watch of the file's folder and starts the thread that serves it; the caller holds
/// g_lock.
void StartWatchingFile() {
  const std::string path = StatePath();
  const std::size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  HANDLE change = FindFirstChangeNotificationA(
      folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME);
  if (change == INVALID_HANDLE_VALUE) {
    Log("cannot watch " + folder);
    return;
  }
  HANDLE thread = CreateThread(nullptr, 0, WatchFile, change, 0, nullptr);
  if (thread != nullptr)
    CloseHandle(thread);
}

HRESULT STDMETHODCALLTYPE StandInRadioObject::add_StateChanged(IUnknown *handler,
                                                               EventRegistrationToken *token) {
  // Only a handler that answers the IID of TypedEventHandler<Radio, Object> is taken.
  IRadioStateChangedHandler *typed = nullptr;
  if (handler == nullptr || FAILED(handler->QueryInterface(kIID_RadioStateChangedHandler,
                                                           reinterpret_cast<void **>(&typed))))
    return E_NOINTERFACE;
  bool marshal;
  {
    Locked locked;
    marshal = g_model.marshal;
  }
  DWORD cookie = 0;
  if (marshal) {
    const HRESULT marshaled = InterfaceTable() != nullptr
                                  ? InterfaceTable()->RegisterInterfaceInGlobal(
                                        typed, kIID_RadioStateChangedHandler, &cookie)
                                  : E_NOINTERFACE;
    typed->Release();
    typed = nullptr;
    Log(SUCCEEDED(marshaled) ? "marshaled" : "cannot marshal the handler");
    if (FAILED(marshaled))
      return marshaled;
  }
  Log("watch " + std::to_string(m_index + 1));
  AddRef();
  Locked locked;
  token->value = ++g_lastToken;
  g_subscriptions.push_back({this, typed, cookie, token->value});
  if (!g_watchingFile) {
    g_watchingFile = true;
    StartWatchingFile(); // armed now: every write from here on is seen
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE StandInRadioObject::remove_StateChanged(EventRegistrationToken token) {
  Subscription removed{};
  {
    Locked locked;
    for (auto it = g_subscriptions.begin(); it != g_subscriptions.end(); ++it)
      if (it->token == token.value) {
        removed = *it;
        g_subscriptions.erase(it);
        break;
      }
  }
  if (removed.radio == nullptr)
    return S_OK;
  Log("unwatch " + std::to_string(m_index + 1));
  if (removed.handler != nullptr)
    removed.handler->Release();
  else
    InterfaceTable()->RevokeInterfaceFromGlobal(removed.cookie);
  removed.radio->Release();
  return S_OK;
}

/// How a list is hostile: not at all, a null before the radios, or a size of 0xFFFFFFFF.
enum class ListShape { Plain, NullEntry, HugeSize };

class RadioList final : public Object<IRadioVectorView> {
public:
  RadioList(std::vector<IRadio *> radios, ListShape shape)
      : m_radios(std::move(radios)), m_shape(shape) {}
  ~RadioList() override {
    for (IRadio *radio : m_radios)
      radio->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIID_IInspectable) ||
        IsEqualGUID(iid, kIID_IVectorViewOfRadio))
      return Answer(static_cast<IRadioVectorView *>(this), object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, IRadio **item) override {
    if (m_shape == ListShape::NullEntry && index-- == 0) {
      *item = nullptr;
      return S_OK;
    }
    if (m_shape == ListShape::HugeSize && !m_radios.empty())
      index %= m_radios.size();
    if (index >= m_radios.size())
      return kBounds;
    *item = m_radios[index];
    (*item)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Size(UINT32 *size) override {
    *size = m_shape == ListShape::HugeSize
                ? 0xFFFFFFFFu
                : static_cast<UINT32>(m_radios.size()) + (m_shape == ListShape::NullEntry ? 1 : 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IndexOf(IRadio *, UINT32 *, boolean *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMany(UINT32, UINT32, IRadio **, UINT32 *) override {
    return E_NOTIMPL;
  }

private:
  std::vector<IRadio *> m_radios;
  const ListShape m_shape;
};

/// The class's activation factory, which also carries its statics.
class Factory final : public Object<IActivationFactory>, public IRadioStatics {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIID_IInspectable) ||
        IsEqualGUID(iid, kIID_IActivationFactory))
      return Answer(static_cast<IActivationFactory *>(this), object);
    if (IsEqualGUID(iid, kIID_IRadioStatics))
      return Answer(static_cast<IRadioStatics *>(this), object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Object::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Object::Release(); }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG *count, IID **iids) override {
    return Object::GetIids(count, iids);
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING *name) override {
    return Object::GetRuntimeClassName(name);
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel *level) override {
    return Object::GetTrustLevel(level);
  }
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable **instance) override {
    *instance = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetRadiosAsync(IRadioListOperation **operation) override {
    Log("list");
    std::string option;
    unsigned list;
    {
      Locked locked;
      Load();
      option = g_model.list;
      list = ++g_lists;
    }
    if (BehaviourOf(option) == Behaviour::Null) {
      *operation = nullptr;
      return S_OK;
    }
    *operation = new Operation<IRadioVectorView *>(
        kIID_IAsyncOperationOfRadios, kIID_CompletedHandlerOfRadios, BehaviourOf(option),
        [list, option]() -> IRadioVectorView * {
          std::vector<IRadio *> radios;
          for (const StandInRadio &radio : g_model.radios)
            if (radio.option != "gone-after" || list <= radio.number)
              radios.push_back(
                  new StandInRadioObject(radios.size(), radio.line, radio.kind, radio.state));
          const ListShape shape = option == "null-entry"  ? ListShape::NullEntry
                                  : option == "huge-size" ? ListShape::HugeSize
                                                          : ListShape::Plain;
          return new RadioList(std::move(radios), shape);
        });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING *selector) override {
    *selector = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING, IUnknown **operation) override {
    *operation = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RequestAccessAsync(IAccessStatusOperation **operation) override {
    Log("access");
    std::string access;
    {
      Locked locked;
      Load();
      access = g_model.access;
    }
    if (BehaviourOf(access) == Behaviour::Null) {
      *operation = nullptr;
      return S_OK;
    }
    *operation = AccessOperation(BehaviourOf(access), [access] {
      const int status = Find(kAccess, 4, access);
      return static_cast<RadioAccessStatus>(status < 0 ? RadioAccessStatus_Unspecified : status);
    });
    return S_OK;
  }
};

} // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetActivationFactory(HSTRING, IActivationFactory **factory) {
  *factory = new Factory();
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *) {
  if (reason == DLL_PROCESS_ATTACH)
    InitializeCriticalSection(&g_lock);
  return TRUE;
}
