// The server on ephemeral ports (lines and web) with an echoing line handler, shared by the
// client-side tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "network/server.h"

namespace bridge::network {


// Polls `done` until it holds or a generous deadline passes (a guard against hanging, not a
// speed check).
template <class F>
inline bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Handlers that wait on a gate the test opens: lines stay in flight on the io thread without any
// thread of their own.
class GatedLines {
 public:
  explicit GatedLines(asio::io_context& io) : gate_(io, asio::steady_timer::time_point::max()) {}

  // Waits until released (on the io thread), then broadcasts the line.
  asio::awaitable<void> run(Server& server, std::string line) {
    const int now = ++running;
    for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    if (line.rfind("fast", 0) != 0 && !released_) {
      boost::system::error_code ec;
      co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    --running;
    server.Broadcast(line);
  }

  // Call on the io thread.
  void release() {
    released_ = true;
    gate_.cancel();
  }

  std::atomic<int> running{0};
  std::atomic<int> peak{0};

 private:
  asio::steady_timer gate_;
  bool released_ = false;  // io thread only
};

// A server on ephemeral ports whose line handler echoes each line back to everyone.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(ServerLimits limits) {
    server_ = std::make_unique<Server>(io_, log_, tasks_, counters_, limits);
    server_->SetLineHandler([this](std::string line) -> asio::awaitable<void> {
      server_->Broadcast("echo:" + line);
      co_return;
    });
    server_->SetMalformedLineMessage("malformed");
    configure(*server_);
    ASSERT_FALSE(server_->Listen("127.0.0.1:0"));
    ASSERT_FALSE(server_->ListenWeb("127.0.0.1:0"));
    thread_ = std::thread([this] { io_.run(); });
  }

  // Settings a test wants before the server listens.
  virtual void configure(Server&) {}

  void TearDown() override {
    asio::post(io_, [this] { server_->Close(); });
    work_.reset();
    io_.stop();
    thread_.join();
  }

  // Runs fn on the io thread and waits for it.
  template <class F>
  void onIo(F fn) {
    std::promise<void> done;
    asio::post(io_, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  bool waitClients(std::int64_t n) {
    return eventually([&] { return counters_.clients.load() == n; });
  }

  std::uint16_t port() const { return server_->Port(); }
  std::uint16_t webPort() const { return server_->WebPort(); }

  std::ostringstream out_;
  base::Log log_{out_};
  base::Tasks tasks_;
  Counters counters_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

}  // namespace bridge::network
