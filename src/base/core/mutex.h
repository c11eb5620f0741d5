// Mutexes that the thread-safety analysis knows (thread_annotations.h): a plain and a
// reader/writer mutex, the scoped locks that hold them, and a condition variable that waits with
// a plain one held. Waits take the mutex, not a lock object, so that a wait loop written at the
// call site is checked like any other code that holds the mutex:
//
//   base::MutexLock lock(mu_);
//   while (!ready_) changed_.Wait(mu_);
//
// Threading: the usual for mutexes; none of these may be copied or moved.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "base/core/thread_annotations.h"
#include "base/core/time.h"

namespace quorel::base {

class QUOREL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() QUOREL_ACQUIRE() { mu_.lock(); }
  void Unlock() QUOREL_RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

class QUOREL_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() QUOREL_ACQUIRE() { mu_.lock(); }
  void Unlock() QUOREL_RELEASE() { mu_.unlock(); }
  void LockShared() QUOREL_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void UnlockShared() QUOREL_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex for its lifetime; Unlock and Lock let it go and take it again within.
class QUOREL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) QUOREL_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() QUOREL_RELEASE() {
    if (held_) mu_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() QUOREL_RELEASE() {
    mu_.Unlock();
    held_ = false;
  }
  void Lock() QUOREL_ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// Holds a SharedMutex exclusively for its lifetime.
class QUOREL_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) QUOREL_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~WriterLock() QUOREL_RELEASE() { mu_.Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex shared for its lifetime.
class QUOREL_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) QUOREL_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.LockShared(); }
  ~ReaderLock() QUOREL_RELEASE() { mu_.UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A condition variable for Mutex. Each wait gives the mutex up while it sleeps and holds it
// again when it returns; wakeups may be spurious, so waits sit in a loop over the condition.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex& mu) QUOREL_REQUIRES(mu) QUOREL_NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False once `deadline` has passed.
  bool WaitUntil(Mutex& mu, TimePoint deadline) QUOREL_REQUIRES(mu) QUOREL_NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock lock(mu.mu_, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace quorel::base
