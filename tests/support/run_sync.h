// Driving coroutines from a test's own thread: RunSync starts a coroutine on an io_context that runs
// on another thread (IoThread) and waits for its result, so a test reads like plain calls.
#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "base/asio.h"

namespace bridge::testing {

// Runs `io` on a thread of its own until destroyed; work queued meanwhile keeps it busy.
class IoThread {
 public:
  explicit IoThread(asio::io_context& io) : io_(io), guard_(asio::make_work_guard(io)) {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~IoThread() { Stop(); }
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;
  void Stop() {
    if (!thread_.joinable()) return;
    guard_.reset();
    io_.stop();
    thread_.join();
  }

 private:
  asio::io_context& io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Starts the coroutine on `io`; its result (or exception) arrives through the future. Unlike
// co_spawn with use_future, this needs no default-constructible result (base::Result has none).
template <class T>
std::future<T> StartOn(asio::io_context& io, asio::awaitable<T> work) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> done = promise->get_future();
  asio::co_spawn(
      io,
      [](asio::awaitable<T> w, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
        try {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(w);
            p->set_value();
          } else {
            p->set_value(co_await std::move(w));
          }
        } catch (...) {
          p->set_exception(std::current_exception());
        }
      }(std::move(work), promise),
      asio::detached);
  return done;
}

// Runs the coroutine on `io` and waits for it (at most `bound`, then throws).
template <class T>
T RunSync(asio::io_context& io, asio::awaitable<T> work,
          std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  std::future<T> done = StartOn(io, std::move(work));
  if (done.wait_for(bound) != std::future_status::ready) {
    throw std::runtime_error("coroutine did not finish in time");
  }
  return done.get();
}

// Runs a coroutine that needs no other thread (its waits are all on fakes) on an io_context of its
// own, to its end.
inline void RunToEnd(asio::awaitable<void> work) {
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(work), [&failure](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

// Runs a plain function on the io thread and waits for it.
template <class F>
auto OnIo(asio::io_context& io, F fn) -> decltype(fn()) {
  using T = decltype(fn());
  std::packaged_task<T()> task(std::move(fn));
  std::future<T> done = task.get_future();
  asio::post(io, [&task] { task(); });
  done.wait();
  return done.get();
}

}  // namespace bridge::testing
