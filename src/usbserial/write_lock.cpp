// The write lock.
#include "usbserial/write_lock.h"

namespace bridge::usbserial {

// One mutex guards all state, and waiters sleep on the condition variable until the lock is free
// or closed. The predicate is tested once more at the deadline, so a lock free by then is still
// taken.
WriteLock::Outcome WriteLock::LockUntil(Holder holder, Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_until(lock, deadline, [&] { return closed_ || !locked_; })) {
    return Outcome::TimedOut;
  }
  // Closing wins even when the lock is also free.
  if (closed_) return Outcome::Closed;
  locked_ = true;
  holder_ = holder;
  ++generation_;
  return Outcome::Taken;
}

bool WriteLock::TryUnlock() {
  std::lock_guard lock(mu_);
  if (!locked_) return false;
  locked_ = false;
  holder_ = 0;
  cv_.notify_all();
  return true;
}

bool WriteLock::ReleaseIf(Holder holder) {
  std::lock_guard lock(mu_);
  if (!locked_ || holder_ != holder) return false;
  locked_ = false;
  holder_ = 0;
  cv_.notify_all();
  return true;
}

void WriteLock::TakeOver(Holder holder) {
  std::lock_guard lock(mu_);
  locked_ = true;
  holder_ = holder;
  // Nobody is notified, as the lock stays taken; the new generation shows that the hold changed.
  ++generation_;
}

void WriteLock::Close() {
  std::lock_guard lock(mu_);
  // A current holder can still release after this.
  closed_ = true;
  cv_.notify_all();
}

bool WriteLock::IsLocked() const {
  std::lock_guard lock(mu_);
  return locked_;
}

WriteLock::Holder WriteLock::CurrentHolder() const {
  std::lock_guard lock(mu_);
  return holder_;
}

std::uint64_t WriteLock::Generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

}  // namespace bridge::usbserial
