// Tasks: the counted way work is started, so the diagnostics endpoint can show what runs by name.
// Two kinds share the counters:
//  - thread tasks (spawn(name, fn)) for work that truly blocks: the package loader's fixed pool,
//    the diagnostics endpoint. The owner's destructor waits for them.
//  - coroutine tasks (spawn(executor, name, awaitable)) for work that waits: client lines and
//    everything else on the io thread. They live in their executor's io_context: they end when it
//    runs them to completion or when it is destroyed (which destroys their frames). The counters
//    are shared with them, so a coroutine task may outlive this object safely.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/asio.h"

namespace bridge::base {

class Tasks {
 public:
  Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  // Waits for the thread tasks still running (coroutine tasks are their io_context's business).
  ~Tasks();

  // Starts fn on a new thread, counted under `name`: a string literal such as "loader" (the
  // counters keep the pointer, not a copy).
  void spawn(const char* name, std::function<void()> fn);

  // Starts `work` detached on `ex`, counted under `name` until it finishes. An exception escaping
  // `work` ends the task (it is counted as finished) and is swallowed: callers that want to report
  // it catch it inside `work`. When called on the thread running `ex`, `work` starts at once.
  void spawn(const asio::any_io_executor& ex, const char* name, asio::awaitable<void> work);
  // The same, cancelled when `cancel` (if any) is emitted; the task holds the signal until it has
  // ended.
  void spawn(const asio::any_io_executor& ex, const char* name, asio::awaitable<void> work,
             std::shared_ptr<asio::cancellation_signal> cancel);

  // Tasks running now, by name, and in total; and the number ever started.
  std::map<std::string, int> running() const;
  int runningTotal() const;
  unsigned long started() const;

  // Waits until no task of either kind runs or the timeout passes; true when idle. Call it off
  // the io thread: coroutine tasks make progress only while their io thread runs, so waiting on
  // that thread can only end by the timeout.
  bool waitIdle(std::chrono::steady_clock::duration timeout);

  // The counters, shared with the running tasks (defined in tasks.cpp).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace bridge::base
