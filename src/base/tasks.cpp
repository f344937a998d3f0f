// Counted detached threads and coroutines.
#include "base/tasks.h"

#include <thread>

namespace bridge::base {

Tasks::~Tasks() {
  // Only threads are waited for: a coroutine still suspended when its io_context stops is
  // destroyed with that io_context and never reports back.
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return threads_ == 0; });
}

void Tasks::begin(const std::string& name) {
  std::lock_guard lock(mu_);
  ++running_[name];
  ++total_;
  ++started_;
}

void Tasks::spawn(const asio::any_io_executor& ex, const std::string& name,
                  asio::awaitable<void> work) {
  begin(name);
  asio::co_spawn(ex, std::move(work), [this, name](const std::exception_ptr&) { finished(name, false); });
}

void Tasks::spawn(const std::string& name, std::function<void()> fn) {
  begin(name);
  {
    std::lock_guard lock(mu_);
    ++threads_;
  }
  std::thread([this, name, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;  // drop captured state before the owner may go away
    finished(name, true);
  }).detach();
}

void Tasks::finished(const std::string& name, bool thread) {
  std::lock_guard lock(mu_);
  if (--running_[name] == 0) running_.erase(name);
  --total_;
  if (thread) --threads_;
  // Notify under the lock: the destructor may return (and free idle_) as soon as it sees zero.
  idle_.notify_all();
}

std::map<std::string, int> Tasks::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

int Tasks::runningTotal() const {
  std::lock_guard lock(mu_);
  return total_;
}

unsigned long Tasks::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

bool Tasks::waitIdle(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, timeout, [&] { return total_ == 0; });
}

}  // namespace bridge::base
