// Signal: how a coroutine on the I/O thread sleeps until another part of the same thread has
// something for it. Wait() sleeps until the next Notify(); WaitUntil() also ends at a deadline. A
// Notify with nobody waiting is not remembered, so a waiter tests its condition before every wait
// and again after it (a wait may also end because the waiter's operation was cancelled). I/O
// thread only: the signal carries no lock.
#pragma once

#include <chrono>

#include "base/asio.h"

namespace bridge::base {

class Signal {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Signal(const asio::any_io_executor& executor) : timer_(executor, Clock::time_point::max()) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Sleeps until the next Notify(). Any number of coroutines may wait at once.
  asio::awaitable<void> Wait() {
    if (timed_) {
      timer_.expires_at(Clock::time_point::max());
      timed_ = false;
    }
    co_await sleep();
  }
  // Sleeps until the next Notify() or until `deadline`, whichever comes first. One waiter at a
  // time: setting the deadline wakes whoever else waits.
  asio::awaitable<void> WaitUntil(Clock::time_point deadline) {
    timer_.expires_at(deadline);
    timed_ = deadline != Clock::time_point::max();
    co_await sleep();
  }
  // Wakes every coroutine waiting now.
  void Notify() { timer_.cancel(); }

 private:
  asio::awaitable<void> sleep() {
    boost::system::error_code ignored;  // operation_aborted is the wake-up
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  asio::steady_timer timer_;
  bool timed_ = false;  // the timer holds a deadline of WaitUntil's
};

}  // namespace bridge::base
