// Mutex, MutexLock and CondVar: std::mutex and a condition variable with the capability
// annotations of clang's thread-safety analysis, so that `GUARDED_BY(mu_)` is checked by the
// compiler (-Wthread-safety in the clang build) instead of being a comment. Other compilers see
// plain attributes-free code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define BRIDGE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BRIDGE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) BRIDGE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY BRIDGE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) BRIDGE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) BRIDGE_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRE(...) BRIDGE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) BRIDGE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define REQUIRES(...) BRIDGE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) BRIDGE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace bridge::base {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// A condition variable waited on with a Mutex the caller holds (through a MutexLock). Waits take
// no predicate: callers loop on their condition, so the analysis sees every guarded read happen
// under the lock.
class CondVar {
 public:
  void wait(Mutex& mu) REQUIRES(mu) { cv_.wait(mu); }
  // False once `deadline` has passed.
  bool waitUntil(Mutex& mu, std::chrono::steady_clock::time_point deadline) REQUIRES(mu) {
    return cv_.wait_until(mu, deadline) == std::cv_status::no_timeout;
  }
  void notifyOne() { cv_.notify_one(); }
  void notifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable_any cv_;
};

}  // namespace bridge::base
