// Counted thread and coroutine tasks.
#include "base/tasks.h"

#include <array>
#include <atomic>
#include <string_view>
#include <thread>

#include "base/asio.h"

#include "base/mutex.h"

namespace bridge::base {

// The counters. Starting and ending a task takes no lock once its name has been seen: the names
// are string literals, found by their pointer in a table that only grows, and the counts are
// atomics. The lock guards the table's growth and the waits for idleness.
struct Tasks::State {
  static constexpr std::size_t kMaxNames = 64;  // beyond them, tasks count under "other"

  struct Counter {
    std::atomic<const char*> name{nullptr};
    std::atomic<int> running{0};
  };

  Counter& counter(const char* name) {
    const std::size_t known = names.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < known; ++i) {
      if (counters[i].name.load(std::memory_order_relaxed) == name) return counters[i];
    }
    MutexLock lock(mu);
    const std::size_t now = names.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < now; ++i) {
      // The same name may come from another literal of the same text.
      const char* known_name = counters[i].name.load(std::memory_order_relaxed);
      if (known_name == name || std::string_view(known_name) == name) return counters[i];
    }
    if (now == kMaxNames) return other;
    counters[now].name.store(name, std::memory_order_relaxed);
    names.store(now + 1, std::memory_order_release);
    return counters[now];
  }

  void begin(Counter& c, bool thread) {
    c.running.fetch_add(1, std::memory_order_relaxed);
    total.fetch_add(1, std::memory_order_relaxed);
    started.fetch_add(1, std::memory_order_relaxed);
    if (thread) threads.fetch_add(1, std::memory_order_relaxed);
  }

  void finished(Counter& c, bool thread) {
    c.running.fetch_sub(1, std::memory_order_relaxed);
    const bool idle_now = total.fetch_sub(1, std::memory_order_acq_rel) == 1;
    if (thread) threads.fetch_sub(1, std::memory_order_acq_rel);
    // Waiters wait for no tasks at all or for no threads, so only those moments are worth a
    // wake-up. Notify under the lock: a waiter checks the count under it before it sleeps, and may
    // return (and the owner free this state's last other reference) as soon as it sees the count.
    if (idle_now || thread) {
      MutexLock lock(mu);
      idle.notifyAll();
    }
  }

  std::array<Counter, kMaxNames> counters;
  std::atomic<std::size_t> names{0};  // counters in use, from the front
  Counter other;
  std::atomic<int> total{0};
  std::atomic<int> threads{0};
  std::atomic<unsigned long> started{0};
  mutable Mutex mu;
  CondVar idle;
};

Tasks::Tasks() : state_(std::make_shared<State>()) {}

Tasks::~Tasks() {
  State& state = *state_;
  MutexLock lock(state.mu);
  while (state.threads.load(std::memory_order_acquire) > 0) state.idle.wait(state.mu);
}

void Tasks::spawn(const char* name, std::function<void()> fn) {
  State::Counter& counter = state_->counter(name);
  state_->begin(counter, true);
  std::thread([state = state_, &counter, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;  // drop captured state before the owner may go away
    state->finished(counter, true);
  }).detach();
}

namespace {

// Reports a coroutine task as finished when destroyed. Held as a parameter of the task's frame,
// so it reports however the frame ends: completion, an exception, or destruction of a frame that
// never completed or never even started (its io_context went away first).
class FinishReport {
 public:
  FinishReport(std::shared_ptr<Tasks::State> state, Tasks::State::Counter& counter)
      : state_(std::move(state)), counter_(&counter) {}
  FinishReport(FinishReport&&) noexcept = default;
  FinishReport& operator=(FinishReport&&) = delete;
  ~FinishReport() {
    if (state_) state_->finished(*counter_, false);
  }

 private:
  std::shared_ptr<Tasks::State> state_;  // empty once moved from
  Tasks::State::Counter* counter_;        // in the state, which the task keeps alive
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
  State::Counter& counter = state_->counter(name);
  state_->begin(counter, false);
  asio::co_spawn(ex, runCounted(FinishReport(state_, counter), std::move(work)), asio::detached);
}

void Tasks::spawn(const asio::any_io_executor& ex, const char* name, asio::awaitable<void> work,
                  std::shared_ptr<asio::cancellation_signal> cancel) {
  if (!cancel) {
    spawn(ex, name, std::move(work));
    return;
  }
  State::Counter& counter = state_->counter(name);
  state_->begin(counter, false);
  // The completion handler keeps the signal: the task's cancellation state lives in it.
  asio::cancellation_slot slot = cancel->slot();
  asio::co_spawn(ex, runCounted(FinishReport(state_, counter), std::move(work)),
                 asio::bind_cancellation_slot(slot, [cancel = std::move(cancel)](const std::exception_ptr&) {}));
}

std::map<std::string, int> Tasks::running() const {
  const State& state = *state_;
  std::map<std::string, int> running;
  const auto add = [&](const State::Counter& c, const char* name) {
    if (const int n = c.running.load(std::memory_order_relaxed); n > 0) running[name] += n;
  };
  const std::size_t known = state.names.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < known; ++i) add(state.counters[i], state.counters[i].name.load(std::memory_order_relaxed));
  add(state.other, "other");
  return running;
}

int Tasks::runningTotal() const { return state_->total.load(std::memory_order_relaxed); }

unsigned long Tasks::started() const { return state_->started.load(std::memory_order_relaxed); }

bool Tasks::waitIdle(std::chrono::steady_clock::duration timeout) {
  State& state = *state_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(state.mu);
  while (state.total.load(std::memory_order_acquire) > 0) {
    if (!state.idle.waitUntil(state.mu, deadline)) return state.total.load(std::memory_order_acquire) == 0;
  }
  return true;
}

}  // namespace bridge::base
