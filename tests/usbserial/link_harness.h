// Test helpers for the adapter link: a fake port that records writes and answers like a scripted
// tethrin, a fake port finder, a log that can be read while tasks write to it, and a harness that
// owns a SerialLink with short bounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/asio.h"

#include "base/log.h"
#include "base/tasks.h"
#include "handlers/response_json.h"
#include "usbserial/port_finder.h"
#include "usbserial/serial_link.h"
#include "sim/reply_text.h"
#include "usbserial/serial_port.h"
#include "utils/checksum.h"
#include "utils/response.h"
#include "support/run_sync.h"

namespace bridge::testing {

using namespace std::chrono_literals;

// The tethrin's reply texts, built as the simulator builds them.
using sim::Frame;
using sim::WithChecksum;

// Waits for `pred` up to `timeout`, polling; true once it holds.
inline bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// An ostream whose text can be read while other threads write to it.
class LockedStream : public std::ostream {
 public:
  LockedStream() : std::ostream(&buf_) {}
  std::string Text() const { return buf_.text(); }
  bool Contains(const std::string& s) const { return Text().find(s) != std::string::npos; }
  std::size_t Count(const std::string& s) const {
    const std::string t = Text();
    std::size_t n = 0;
    for (auto p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) ++n;
    return n;
  }

 private:
  class Buf : public std::streambuf {
   public:
    std::string text() const {
      std::lock_guard lock(mu_);
      return text_;
    }

   protected:
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) {
        std::lock_guard lock(mu_);
        text_.push_back(static_cast<char>(c));
      }
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard lock(mu_);
      text_.append(s, static_cast<std::size_t>(n));
      return n;
    }

   private:
    mutable std::mutex mu_;
    std::string text_;
  };
  Buf buf_;
};

// The replies of a well-behaved tethrin to the adapter-level commands.
inline std::string TethrinReply(const std::string& written) {
  static const std::map<std::string, std::string> replies = {
      {"$VER$", Frame("VER,01,02,FFFD")},
      {"$BLECHECKCONNECTIONS$", Frame("BLECHECKCONNECTIONS")},
      {"$BLESTARTDISCOVERY$", Frame("BLESTARTDISCOVERY")},
      {"$BLESTOPDISCOVERY$", Frame("BLESTOPDISCOVERY")},
      {"RGBOFF$", Frame("RGBOFF")},
  };
  if (written.rfind("RGBON,", 0) == 0) return Frame("RGBON");
  const auto it = replies.find(written);
  return it == replies.end() ? std::string() : it->second;
}

// A port in memory. Writes are recorded and may be answered by `responder`; every received chunk,
// its reply included, is posted to the io_context as a real port's read would be, so the reply
// pipeline never runs inside the Write that drew the reply. The port is a tethrin: the version
// probe that comes first on every port the link opens is answered whatever the responder says.
class FakePort final : public usbserial::PortIO, public std::enable_shared_from_this<FakePort> {
 public:
  using Responder = std::function<std::string(const std::string& written)>;
  FakePort(asio::io_context& io, Responder responder = nullptr)
      : io_(io), responder_(std::move(responder)), reads_(io.get_executor()) {}

  asio::awaitable<usbserial::PortRead> Read(Clock::time_point deadline) override {
    co_return co_await reads_.Take(deadline);
  }
  asio::awaitable<std::string> Write(std::string bytes) override {
    Responder responder;
    bool closed = false;
    {
      std::lock_guard lock(mu_);
      closed = closed_;
      if (!closed) writes_.push_back(bytes);
      responder = responder_;
      if (writes_.size() == 1 && bytes == "$VER$") responder = TethrinReply;
      cv_.notify_all();
    }
    if (!closed && responder) {
      const std::string reply = responder(bytes);
      if (!reply.empty()) Feed(reply);
    }
    co_return closed ? std::string("serial port closed") : std::string();
  }
  void Close() override { end(""); }

  // Delivers bytes as one received chunk on the I/O thread. Chunks arrive in the order fed.
  void Feed(const std::string& bytes) {
    asio::post(io_, [self = shared_from_this(), bytes] {
      {
        std::lock_guard lock(self->mu_);
        if (self->closed_) return;
      }
      self->reads_.Push(bytes);
    });
  }
  // The read fails as on an unplug.
  void Unplug() { end("Input/output error"); }

  void SetResponder(Responder r) {
    std::lock_guard lock(mu_);
    responder_ = std::move(r);
  }
  std::vector<std::string> Writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  std::size_t Count(const std::string& text) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count(writes_.begin(), writes_.end(), text));
  }
  bool WaitForWrites(std::size_t n, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return writes_.size() >= n; });
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  void end(const std::string& error) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
    }
    asio::post(io_, [self = shared_from_this(), error] { self->reads_.End(error); });
  }

  asio::io_context& io_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Responder responder_;
  std::vector<std::string> writes_;
  bool closed_ = false;
  usbserial::ReadQueue reads_;  // I/O thread only
};

// A finder whose port list the test sets.
class FakeFinder final : public usbserial::PortFinder {
 public:
  struct State {
    std::mutex mu;
    std::vector<usbserial::PortInfo> ports;
  };
  explicit FakeFinder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  base::Result<std::vector<usbserial::PortInfo>> ListPorts() override {
    std::lock_guard lock(state_->mu);
    return state_->ports;
  }

 private:
  std::shared_ptr<State> state_;
};

// Collects responses handed to a callback.
class Recorder {
 public:
  usbserial::ResponseHandler Handler() {
    return [this](const utils::Response& r) {
      std::lock_guard lock(mu_);
      items_.push_back(r);
      cv_.notify_all();
    };
  }
  // For the status slot, which is a coroutine.
  usbserial::StatusHandler StatusHandler() {
    return [this](utils::Response r) -> asio::awaitable<void> {
      Handler()(r);
      co_return;
    };
  }
  bool WaitFor(std::size_t n, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return items_.size() >= n; });
  }
  std::vector<utils::Response> Items() const {
    std::lock_guard lock(mu_);
    return items_;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& r : Items()) lines.push_back(handlers::EncodeResponse(r));
    return lines;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<utils::Response> items_;
};

// A SerialLink with short bounds, fake ports and a readable log, its io_context on a thread of its
// own. Ports opened through it answer with `responder` (the scripted tethrin unless a test changes
// it). Coroutines go through Run, I/O-thread-only calls through OnIo.
class LinkHarness {
 public:
  explicit LinkHarness(bool verbose = false, std::int64_t timeout_ms = 300, bool keep_alive = false,
                       std::chrono::milliseconds open_settle = 0ms)
      : log(out, verbose),
        finder_state_(std::make_shared<FakeFinder::State>()),
        link(usbserial::LinkOptions{timeout_ms, keep_alive, ""}, log, tasks, io,
             usbserial::LinkTiming{open_settle, 10ms, 10ms}) {
    link.SetPortFinder(std::make_unique<FakeFinder>(finder_state_));
    link.SetPortOpener([this](const std::string& name) -> base::Result<std::shared_ptr<usbserial::PortIO>> {
      std::lock_guard lock(mu_);
      ++opens_;
      if (fail_open_) return base::Error("port in use");
      auto port = std::make_shared<FakePort>(io, responder);
      ports_[name] = port;
      last_ = port;
      return std::shared_ptr<usbserial::PortIO>(port);
    });
  }
  // The link's tasks end while the I/O thread still runs them; then the thread stops before the
  // recorders and the link go.
  ~LinkHarness() { Shutdown(); }
  void Shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    link.Stop();
    tasks.waitIdle(5s);
    thread_.Stop();
  }

  template <class T>
  T Run(asio::awaitable<T> work) {
    return RunSync(io, std::move(work));
  }
  template <class F>
  auto OnIo(F fn) {
    return testing::OnIo(io, std::move(fn));
  }
  base::Result<utils::Response> Write(usbserial::SerialCommand command) {
    return Run(link.Write(std::move(command)));
  }
  // ActiveDevice, read on the I/O thread that owns it.
  std::shared_ptr<usbserial::Device> Active() {
    return OnIo([this] { return link.ActiveDevice(); });
  }
  usbserial::MonitorEvent Pass() { return Run(link.MonitorPass()); }

  void SetPorts(std::vector<usbserial::PortInfo> ports) {
    std::lock_guard lock(finder_state_->mu);
    finder_state_->ports = std::move(ports);
  }
  static usbserial::PortInfo Tethrin(const std::string& name) {
    return usbserial::PortInfo{name, true, "10C4", "EA60"};
  }
  // Lists one tethrin and runs a monitor pass: the link adopts it.
  std::shared_ptr<FakePort> Plug(const std::string& name = "/dev/ttyUSB0") {
    SetPorts({Tethrin(name)});
    Pass();
    return LastPort();
  }
  std::shared_ptr<FakePort> LastPort() {
    std::lock_guard lock(mu_);
    return last_;
  }
  int Opens() {
    std::lock_guard lock(mu_);
    return opens_;
  }
  void FailOpen(bool fail) {
    std::lock_guard lock(mu_);
    fail_open_ = fail;
  }

  FakePort::Responder responder = TethrinReply;

  LockedStream out;
  base::Log log;
  asio::io_context io;

 private:
  std::shared_ptr<FakeFinder::State> finder_state_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<FakePort>> ports_;
  std::shared_ptr<FakePort> last_;
  int opens_ = 0;
  bool fail_open_ = false;
  bool shut_down_ = false;

 public:
  base::Tasks tasks;
  usbserial::SerialLink link;

 private:
  // Declared last: its thread starts once everything it runs exists, and stops first.
  IoThread thread_{io};
};

}  // namespace bridge::testing
