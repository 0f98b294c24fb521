// GoogleTest's headers name std::mutex and std::condition_variable, which the win32 thread model
// of this mingw-w64 (the one the shipped programs use, as it needs nothing newer than Windows XP)
// does not provide. These stand-ins on the Windows primitives let the test programs, and only
// them, build with that model; the tests themselves start no threads.
#pragma once

#include <condition_variable>
#include <mutex>

#if !defined(_GLIBCXX_HAS_GTHREADS)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace std {

class mutex {
public:
  mutex() { InitializeCriticalSection(&m_section); }
  ~mutex() { DeleteCriticalSection(&m_section); }
  mutex(const mutex &) = delete;
  mutex &operator=(const mutex &) = delete;

  void lock() { EnterCriticalSection(&m_section); }
  bool try_lock() { return TryEnterCriticalSection(&m_section) != 0; }
  void unlock() { LeaveCriticalSection(&m_section); }
  CRITICAL_SECTION *native_handle() { return &m_section; }

private:
  CRITICAL_SECTION m_section;
};

class condition_variable {
public:
  condition_variable() { InitializeConditionVariable(&m_variable); }
  condition_variable(const condition_variable &) = delete;
  condition_variable &operator=(const condition_variable &) = delete;

  void notify_one() { WakeConditionVariable(&m_variable); }
  void notify_all() { WakeAllConditionVariable(&m_variable); }
  void wait(unique_lock<mutex> &lock) {
    SleepConditionVariableCS(&m_variable, lock.mutex()->native_handle(), INFINITE);
  }
  template <typename Predicate> void wait(unique_lock<mutex> &lock, Predicate ready) {
    while (!ready())
      wait(lock);
  }

private:
  CONDITION_VARIABLE m_variable;
};

} // namespace std
#endif
