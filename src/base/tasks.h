// Tasks: the one way work that waits is started, counted by name so the diagnostics endpoint can
// show what runs. Waiting work is a coroutine on the I/O thread; the few things that truly block
// (loading package files, the diagnostics endpoint) get a thread of their own from a fixed set.
// The owner's destructor waits for running threads, so a test that drops a service leaves none.
#pragma once

#include <condition_variable>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <asio.hpp>

namespace bridge::base {

class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks();

  // Starts fn on a new thread, counted under `name` (a short constant such as "reply").
  void spawn(const std::string& name, std::function<void()> fn);
  // Starts `work` as a detached coroutine on `ex`, counted under `name` while it runs. An exception
  // that escapes it ends only that task.
  void spawn(const asio::any_io_executor& ex, const std::string& name, asio::awaitable<void> work);

  // Tasks running now, by name, and in total; and the number ever started.
  std::map<std::string, int> running() const;
  int runningTotal() const;
  unsigned long started() const;

  // Waits until no task runs or the deadline passes; true when idle.
  bool waitIdle(std::chrono::steady_clock::duration timeout);

 private:
  void begin(const std::string& name);
  void finished(const std::string& name, bool thread);

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::map<std::string, int> running_;  // GUARDED_BY(mu_)
  int total_ = 0;                       // GUARDED_BY(mu_)
  int threads_ = 0;                     // GUARDED_BY(mu_)
  unsigned long started_ = 0;           // GUARDED_BY(mu_)
};

}  // namespace bridge::base
