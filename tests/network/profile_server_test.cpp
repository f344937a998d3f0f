// The diagnostics endpoint's end-of-service lines: the bind error names the cause even when
// writing the line itself disturbs errno, an endpoint that stops serving later says so, and
// destroying it on purpose says nothing.
#include "network/profile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <thread>

namespace bridge::network {
namespace {

// Collects what is written to std::cerr while it is installed, and sets errno on every write the
// way a failing or interrupted stderr would.
class StderrCapture : public std::streambuf {
 public:
  StderrCapture() : previous_(std::cerr.rdbuf(this)) {}
  ~StderrCapture() override { std::cerr.rdbuf(previous_); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

  // Waits until the captured text holds `part`; false at the deadline.
  bool waitFor(const std::string& part, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (text().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    text_.append(s, static_cast<std::size_t>(n));
    errno = EIO;
    return n;
  }

 private:
  std::streambuf* previous_;
  mutable std::mutex mu_;
  std::string text_;
};

// A listening IPv4 socket on 127.0.0.1 at a free port, closed on destruction.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
      return;
    }
    port = ntohs(addr.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
};

// The descriptor of this process's listening socket on 127.0.0.1:port, if any.
std::optional<int> listeningSocketOn(int port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t optLen = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) continue;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 && listening) {
      return fd;
    }
  }
  return std::nullopt;
}

TEST(ProfileServer, BindFailureNamesItsOwnCause) {
  const Listener taken;
  base::Tasks tasks;
  Counters counters;
  StderrCapture err;
  {
    ProfileServer profile(tasks, counters);
    profile.Start("127.0.0.1", taken.port);
  }
  const std::string text = err.text();
  EXPECT_NE(text.find(" listen tcp 127.0.0.1:" + std::to_string(taken.port) +
                      ": bind: " + std::strerror(EADDRINUSE) + "\n"),
            std::string::npos)
      << text;
}

TEST(ProfileServer, ReportsAnEndAfterServingButNotItsOwnShutdown) {
  base::Tasks tasks;
  Counters counters;
  StderrCapture err;
  int port = 0;
  {
    const Listener probe;  // a port that is free right now
    port = probe.port;
  }
  {
    ProfileServer profile(tasks, counters);
    profile.Start("127.0.0.1", port);
    std::optional<int> fd;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(fd = listeningSocketOn(port)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fd) << err.text();
    // The listening socket fails under the server: accept() returns an error and it gives up.
    ::shutdown(*fd, SHUT_RDWR);
    EXPECT_TRUE(err.waitFor("diagnostics endpoint on 127.0.0.1:" + std::to_string(port) +
                            " stopped serving\n"))
        << err.text();
  }
  ASSERT_TRUE(tasks.waitIdle(std::chrono::seconds(10)));

  const std::string before = err.text();
  {
    ProfileServer profile(tasks, counters);
    profile.Start("127.0.0.1", port);
  }
  ASSERT_TRUE(tasks.waitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(err.text(), before);
}

}  // namespace
}  // namespace bridge::network
