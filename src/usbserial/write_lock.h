// WriteLock: the device's write lock. At most one command is on the wire: the writer takes the
// lock, a reply task (any thread) releases it. The test of IsLocked and the release are one step.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace bridge::usbserial {

class WriteLock {
 public:
  using Clock = std::chrono::steady_clock;
  // Who holds the lock: the id of a queued command, or 0 for a write outside the queue.
  using Holder = std::uint64_t;

  enum class Outcome { Taken, TimedOut, Closed };

  // Waits until the lock is free, then takes it for `holder`. Gives up at `deadline`, and at once
  // when the lock is (or becomes) closed.
  Outcome LockUntil(Holder holder, Clock::time_point deadline);

  // Releases the lock if it is taken; false when it was free.
  bool TryUnlock();
  // Releases the lock only if `holder` took it and still holds it.
  bool ReleaseIf(Holder holder);
  // Takes the lock over from whoever holds it now (a hold nobody will release).
  void TakeOver(Holder holder);

  // Every waiter wakes and later LockUntil calls return Closed. The lock's state is kept.
  void Close();

  bool IsLocked() const;
  Holder CurrentHolder() const;
  // How many times the lock has been taken; tells a waiter whether the hold it saw has changed.
  std::uint64_t Generation() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool locked_ = false;         // GUARDED_BY(mu_)
  bool closed_ = false;         // GUARDED_BY(mu_)
  Holder holder_ = 0;           // GUARDED_BY(mu_)
  std::uint64_t generation_ = 0;  // GUARDED_BY(mu_)
};

}  // namespace bridge::usbserial
