// Counted thread and coroutine tasks.
#include "base/tasks.h"

#include <string_view>
#include <thread>

#include "base/asio.h"

#include "base/mutex.h"

namespace bridge::base {

struct Tasks::State {
  void begin(const char* name, bool thread) {
    MutexLock lock(mu);
    auto it = running.find(std::string_view(name));  // no string built for a name already counted
    if (it == running.end()) it = running.emplace(name, 0).first;
    ++it->second;
    ++total;
    ++started;
    if (thread) ++threads;
  }

  void finished(const char* name, bool thread) {
    MutexLock lock(mu);
    const auto it = running.find(std::string_view(name));
    if (it != running.end() && --it->second == 0) running.erase(it);
    --total;
    if (thread) --threads;
    // Notify under the lock: a waiter may return (and the owner free this state's last other
    // reference) as soon as it sees the count it waits for. Waiters wait for no tasks at all or
    // for no threads, so only those moments are worth a wake-up.
    if (total == 0 || thread) idle.notifyAll();
  }

  mutable Mutex mu;
  CondVar idle;
  std::map<std::string, int, std::less<>> running GUARDED_BY(mu);
  int total GUARDED_BY(mu) = 0;
  int threads GUARDED_BY(mu) = 0;
  unsigned long started GUARDED_BY(mu) = 0;
};

Tasks::Tasks() : state_(std::make_shared<State>()) {}

Tasks::~Tasks() {
  State& state = *state_;
  MutexLock lock(state.mu);
  while (state.threads > 0) state.idle.wait(state.mu);
}

void Tasks::spawn(const char* name, std::function<void()> fn) {
  state_->begin(name, true);
  std::thread([state = state_, name, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;  // drop captured state before the owner may go away
    state->finished(name, true);
  }).detach();
}

namespace {

// Reports a coroutine task as finished when destroyed. Held as a parameter of the task's frame,
// so it reports however the frame ends: completion, an exception, or destruction of a frame that
// never completed or never even started (its io_context went away first).
class FinishReport {
 public:
  FinishReport(std::shared_ptr<Tasks::State> state, const char* name)
      : state_(std::move(state)), name_(name) {}
  FinishReport(FinishReport&&) noexcept = default;
  FinishReport& operator=(FinishReport&&) = delete;
  ~FinishReport() {
    if (state_) state_->finished(name_, false);
  }

 private:
  std::shared_ptr<Tasks::State> state_;  // empty once moved from
  const char* name_;
};

asio::awaitable<void> runCounted([[maybe_unused]] FinishReport report, asio::awaitable<void> work) {
  try {
    co_await std::move(work);
  } catch (...) {
    // Swallowed by contract: a detached task has nobody to give it to.
  }
}

}  // namespace

void Tasks::spawn(const asio::any_io_executor& ex, const char* name,
                  asio::awaitable<void> work) {
  state_->begin(name, false);
  asio::co_spawn(ex, runCounted(FinishReport(state_, name), std::move(work)), asio::detached);
}

void Tasks::spawn(const asio::any_io_executor& ex, const char* name, asio::awaitable<void> work,
                  std::shared_ptr<asio::cancellation_signal> cancel) {
  if (!cancel) {
    spawn(ex, name, std::move(work));
    return;
  }
  state_->begin(name, false);
  // The completion handler keeps the signal: the task's cancellation state lives in it.
  asio::cancellation_slot slot = cancel->slot();
  asio::co_spawn(ex, runCounted(FinishReport(state_, name), std::move(work)),
                 asio::bind_cancellation_slot(slot, [cancel = std::move(cancel)](const std::exception_ptr&) {}));
}

std::map<std::string, int> Tasks::running() const {
  State& state = *state_;
  MutexLock lock(state.mu);
  return {state.running.begin(), state.running.end()};
}

int Tasks::runningTotal() const {
  State& state = *state_;
  MutexLock lock(state.mu);
  return state.total;
}

unsigned long Tasks::started() const {
  State& state = *state_;
  MutexLock lock(state.mu);
  return state.started;
}

bool Tasks::waitIdle(std::chrono::steady_clock::duration timeout) {
  State& state = *state_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(state.mu);
  while (state.total > 0) {
    if (!state.idle.waitUntil(state.mu, deadline)) return state.total == 0;
  }
  return true;
}

}  // namespace bridge::base
