#include "talv/rfkill/system_bus.h"
#include "talv/common/debug_line.h"
#include "talv/rfkill/system_bus_address.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

namespace rfkill {
namespace {

/// libsystemd.so.0's functions, or why they cannot be had.
struct SdBusLoad {
  const SdBus *api = nullptr; // null when missing or failed
  bool missing = false;       // no library file there: the daemons are not asked
  std::string failure;        // why a library that is there cannot be used
};

/// The functions from libsystemd.so.0, loaded on first use and kept. The library is named by
/// its full path, in the folder where the build found it: never by a search, which
/// LD_LIBRARY_PATH (from whoever started the run) would steer. Only a missing file is an
/// absence: a library that is there but cannot be loaded (no memory or address space left, a
/// library of its own missing, a descriptor limit) would otherwise make a radio that
/// NetworkManager has off read as on.
const SdBusLoad &LoadSdBus() {
  static const SdBusLoad loaded = [] {
    SdBusLoad load;
    void *library = dlopen(VELMIRA_LIBSYSTEMD, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char *reason = dlerror();
      struct stat status;
      load.missing = stat(VELMIRA_LIBSYSTEMD, &status) != 0 && errno == ENOENT;
      if (!load.missing) {
        load.failure = std::string("cannot load libsystemd, which the desktop's radio daemons "
                                   "are asked through: ") +
                       (reason != nullptr ? reason : VELMIRA_LIBSYSTEMD);
      }
      return load;
    }
    static SdBus api;
    const char *lacking = nullptr;
    const auto bind = [&](auto &function, const char *name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      if (function == nullptr && lacking == nullptr)
        lacking = name;
    };
    bind(api.busNew, "sd_bus_new");
    bind(api.setAddress, "sd_bus_set_address");
    bind(api.setBusClient, "sd_bus_set_bus_client");
    bind(api.setMethodCallTimeout, "sd_bus_set_method_call_timeout");
    bind(api.start, "sd_bus_start");
    bind(api.isReady, "sd_bus_is_ready");
    bind(api.isOpen, "sd_bus_is_open");
    bind(api.process, "sd_bus_process");
    bind(api.wait, "sd_bus_wait");
    bind(api.closeUnref, "sd_bus_close_unref");
    bind(api.newMethodCall, "sd_bus_message_new_method_call");
    bind(api.setAutoStart, "sd_bus_message_set_auto_start");
    bind(api.append, "sd_bus_message_append");
    bind(api.callAsync, "sd_bus_call_async");
    bind(api.slotUnref, "sd_bus_slot_unref");
    bind(api.messageRef, "sd_bus_message_ref");
    bind(api.messageUnref, "sd_bus_message_unref");
    bind(api.getError, "sd_bus_message_get_error");
    bind(api.enterContainer, "sd_bus_message_enter_container");
    bind(api.exitContainer, "sd_bus_message_exit_container");
    bind(api.read, "sd_bus_message_read");
    bind(api.skip, "sd_bus_message_skip");
    if (lacking != nullptr)
      load.failure = std::string(VELMIRA_LIBSYSTEMD) + " has no " + lacking;
    else
      load.api = &api;
    return load;
  }();
  return loaded;
}

/// Microseconds from now until `deadline`; 0 once it has passed.
std::uint64_t UsecUntil(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

/// sd-bus's own time-out for a call: far beyond any deadline of ours, which the loops here keep
/// themselves. sd-bus would look at its time-out before it reads what has come: after the run
/// was stopped (SIGSTOP, a frozen cgroup, a suspended laptop) past the time-out, it would make
/// up a "no reply" for a call whose answer is waiting to be read.
constexpr std::uint64_t kSdBusTimeoutUsec = 24ull * 3600 * 1'000'000;

std::string DidNotAnswer(const char *who) {
  return std::string(who) + " did not answer within " + kAnswerLimitText;
}

bool Named(const sd_bus_error &error, const char *name) {
  return error.name != nullptr && std::strcmp(error.name, name) == 0;
}

/// An error that says the daemon is not on the bus (and, auto-start being off, is not started).
bool IsAbsent(const sd_bus_error &error) {
  return Named(error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
         Named(error, "org.freedesktop.DBus.Error.NameHasNoOwner");
}

/// The answer to a call, kept by OnAnswer until the caller takes it.
struct Pending {
  const SdBus *api;
  sd_bus_message *reply = nullptr;
};

int OnAnswer(sd_bus_message *reply, void *pending, sd_bus_error *) {
  auto *waiting = static_cast<Pending *>(pending);
  waiting->reply = waiting->api->messageRef(reply);
  return 1;
}

} // namespace

SystemBus::~SystemBus() {
  if (m_bus != nullptr)
    m_api->closeUnref(m_bus);
}

SystemBus::Open SystemBus::Connect(std::string *error) {
  std::string address;
  if (!SystemBusAddress(&address, error))
    return Open::Failed;
  if (address.empty()) {
    talv::DebugLine("rfkill", "no system bus socket: rfkill alone counts");
    return Open::NoBus;
  }
  const SdBusLoad &load = LoadSdBus();
  if (load.missing) {
    talv::DebugLine("rfkill", std::string("no ") + VELMIRA_LIBSYSTEMD + ": rfkill alone counts");
    return Open::NoBus;
  }
  if (load.api == nullptr) {
    *error = load.failure;
    return Open::Failed;
  }
  m_api = load.api;
  int result = m_api->busNew(&m_bus);
  if (result >= 0)
    result = m_api->setAddress(m_bus, address.c_str());
  if (result >= 0)
    result = m_api->setBusClient(m_bus, 1);
  // Set before starting, so that the handshake's Hello has it too.
  if (result >= 0)
    result = m_api->setMethodCallTimeout(m_bus, kSdBusTimeoutUsec);
  if (result >= 0)
    result = m_api->start(m_bus);
  if (result == -ENOENT || result == -ECONNREFUSED) {
    talv::DebugLine("rfkill", "nothing listens at " + address + ": rfkill alone counts");
    return Open::NoBus;
  }
  // sd_bus_call would wait for the handshake without a limit of ours: it is waited for here.
  const Deadline deadline = AnswerDeadline();
  while (result >= 0 && m_api->isReady(m_bus) == 0) {
    result = m_api->process(m_bus, nullptr);
    if (result != 0)
      continue;
    if (UsecUntil(deadline) == 0) {
      // Whatever came while the run was stopped past the deadline is read before it counts.
      if ((result = m_api->process(m_bus, nullptr)) != 0)
        continue;
      *error = DidNotAnswer("the system bus");
      return Open::Failed;
    }
    result = m_api->wait(m_bus, UsecUntil(deadline));
    if (result == -EINTR)
      result = 0;
  }
  if (result < 0) {
    *error = std::string("the system bus: ") + std::strerror(-result);
    return Open::Failed;
  }
  return Open::Connected;
}

sd_bus_message *SystemBus::NewCall(const Daemon &daemon, const char *path, const char *interface,
                                   const char *member) {
  sd_bus_message *call = nullptr;
  if (m_api->newMethodCall(m_bus, &call, daemon.busName, path, interface, member) < 0)
    return nullptr;
  m_api->setAutoStart(call, 0);
  return call;
}

SystemBus::Answer SystemBus::Send(const Daemon &daemon, sd_bus_message *call,
                                  sd_bus_message **reply, std::string *error, Deadline deadline) {
  if (call == nullptr) {
    *error = std::string(daemon.name) + ": cannot make the call";
    return Answer::Failed;
  }
  // The answer is waited for here, not in sd_bus_call: a signal that interrupts the wait (one
  // that velmira holds during a switch) makes sd_bus_call fail with EINTR, after the daemon may
  // have acted on the call.
  Pending pending{m_api};
  sd_bus_slot *slot = nullptr;
  // No call goes out once the deadline has passed: the daemon might act on it unwatched.
  bool late = UsecUntil(deadline) == 0;
  int result =
      late ? 0 : m_api->callAsync(m_bus, &slot, call, OnAnswer, &pending, kSdBusTimeoutUsec);
  m_api->messageUnref(call);
  while (!late && result >= 0 && pending.reply == nullptr) {
    result = m_api->process(m_bus, nullptr);
    if (result != 0)
      continue;
    const std::uint64_t left = UsecUntil(deadline);
    if (left == 0) {
      // An answer that came while the run was stopped past the deadline is read before the
      // deadline counts: the daemon did answer in time, as far as it could tell.
      if ((result = m_api->process(m_bus, nullptr)) != 0)
        continue;
      late = true;
      break;
    }
    result = m_api->wait(m_bus, left);
    if (result == -EINTR)
      result = 0;
  }
  m_api->slotUnref(slot);
  if (late) {
    *error = DidNotAnswer(daemon.name);
    return Answer::Failed;
  }
  if (result < 0) {
    *error = std::string(daemon.name) + ": " + std::strerror(-result);
    return Answer::Failed;
  }
  const sd_bus_error *failure = m_api->getError(pending.reply);
  if (failure == nullptr) {
    *reply = pending.reply;
    return Answer::Answered;
  }
  Answer answer = Answer::Failed;
  if (IsAbsent(*failure)) {
    answer = Answer::Absent;
  } else if (m_api->isOpen(m_bus) <= 0) {
    *error = std::string(daemon.name) + ": the system bus closed the connection";
  } else if (Named(*failure, "org.freedesktop.DBus.Error.NoReply")) {
    // Before the deadline, only the bus says this: the daemon left without answering. After
    // it, the bus's own time-out may have run out too.
    *error = UsecUntil(deadline) == 0 ? DidNotAnswer(daemon.name)
                                      : std::string(daemon.name) + " has stopped";
  } else {
    *error = std::string(daemon.name) + ": " + failure->name + ": " +
             (failure->message != nullptr ? failure->message : "");
  }
  m_api->messageUnref(pending.reply);
  return answer;
}

SystemBus::Answer SystemBus::Call(const Daemon &daemon, const char *path, const char *interface,
                                  const char *member, sd_bus_message **reply, std::string *error,
                                  Deadline deadline) {
  return Send(daemon, NewCall(daemon, path, interface, member), reply, error, deadline);
}

SystemBus::Answer SystemBus::GetBool(const Daemon &daemon, const char *path, const char *interface,
                                     const char *property, bool *value, std::string *error,
                                     Deadline deadline) {
  sd_bus_message *call = NewCall(daemon, path, "org.freedesktop.DBus.Properties", "Get");
  if (call != nullptr && m_api->append(call, "ss", interface, property) < 0) {
    m_api->messageUnref(call);
    call = nullptr;
  }
  sd_bus_message *reply = nullptr;
  const Answer answer = Send(daemon, call, &reply, error, deadline);
  if (answer != Answer::Answered)
    return answer;
  int flag = 0;
  const bool read =
      m_api->enterContainer(reply, 'v', "b") > 0 && m_api->read(reply, "b", &flag) > 0;
  m_api->messageUnref(reply);
  if (!read) {
    *error = std::string(daemon.name) + ": " + property + " is not a boolean";
    return Answer::Failed;
  }
  *value = flag != 0;
  return Answer::Answered;
}

SystemBus::Answer SystemBus::SetBool(const Daemon &daemon, const char *path, const char *interface,
                                     const char *property, bool value, std::string *error,
                                     Deadline deadline) {
  sd_bus_message *call = NewCall(daemon, path, "org.freedesktop.DBus.Properties", "Set");
  if (call != nullptr &&
      m_api->append(call, "ssv", interface, property, "b", static_cast<int>(value)) < 0) {
    m_api->messageUnref(call);
    call = nullptr;
  }
  sd_bus_message *reply = nullptr;
  const Answer answer = Send(daemon, call, &reply, error, deadline);
  if (reply != nullptr)
    m_api->messageUnref(reply);
  return answer;
}

} // namespace rfkill
