// Tasks: the one way work that waits is started. Each task is a thread of its own, counted by name
// so the diagnostics endpoint can show what runs. The owner's destructor waits for running tasks,
// so a test that builds a service and drops it leaves nothing behind.
#pragma once

#include <condition_variable>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace bridge::base {

class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks();

  // Starts fn on a new thread, counted under `name` (a short constant such as "reply").
  void spawn(const std::string& name, std::function<void()> fn);

  // Tasks running now, by name, and in total; and the number ever started.
  std::map<std::string, int> running() const;
  int runningTotal() const;
  unsigned long started() const;

  // Waits until no task runs or the deadline passes; true when idle.
  bool waitIdle(std::chrono::steady_clock::duration timeout);

 private:
  void finished(const std::string& name);

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::map<std::string, int> running_;  // GUARDED_BY(mu_)
  int total_ = 0;                       // GUARDED_BY(mu_)
  unsigned long started_ = 0;           // GUARDED_BY(mu_)
};

}  // namespace bridge::base
