// Handoff<T>: an unbuffered queue between tasks. send() waits until a receiver takes the item,
// try_send() hands over only when a receiver is already waiting, receive() waits for an item or
// for close(). Several items are never held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace bridge::base {

template <class T>
class Handoff {
 public:
  Handoff() = default;
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // Waits until a receiver takes the item. False when the queue is (or becomes) closed first.
  bool send(T item) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !slot_.has_value(); });
    if (closed_) return false;
    slot_.emplace(std::move(item));
    const auto ticket = ++sent_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return closed_ || taken_ >= ticket; });
    if (taken_ >= ticket) return true;
    slot_.reset();  // closed before anyone took it
    return false;
  }

  // Hands the item over only if a receiver is waiting at this moment.
  bool try_send(T item) {
    std::lock_guard lock(mu_);
    if (closed_ || waiting_ == 0 || slot_.has_value()) return false;
    slot_.emplace(std::move(item));
    ++sent_;
    cv_.notify_all();
    return true;
  }

  // The next item, or nothing once the queue is closed.
  std::optional<T> receive() { return receiveUntil(std::chrono::steady_clock::time_point::max()); }

  // The next item, nothing when closed or when the deadline passes.
  std::optional<T> receiveUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    const bool got = cv_.wait_until(lock, deadline, [&] { return closed_ || slot_.has_value(); });
    --waiting_;
    if (!got || !slot_.has_value()) return std::nullopt;
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return item;
  }

  // Wakes every waiter; later sends fail and later receives return nothing.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  // True when a receiver is blocked in receive() right now (for tests).
  bool receiverWaiting() const {
    std::lock_guard lock(mu_);
    return waiting_ > 0;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;      // GUARDED_BY(mu_)
  unsigned long sent_ = 0;     // GUARDED_BY(mu_)
  unsigned long taken_ = 0;    // GUARDED_BY(mu_)
  int waiting_ = 0;            // GUARDED_BY(mu_)
  bool closed_ = false;        // GUARDED_BY(mu_)
};

}  // namespace bridge::base
