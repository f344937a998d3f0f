// A blocking TCP test client: sends bytes, reads newline-terminated lines (or a number of bytes)
// with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/asio.h"

namespace bridge::testing {

class LineClient {
 public:
  explicit LineClient(std::uint16_t port, const char* host = "127.0.0.1") : socket_(io_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address(host), port));
    socket_.set_option(asio::ip::tcp::no_delay(true));
  }

  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // The next line (without newline), or nothing when the deadline passes or the peer closes.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (closed_) return std::nullopt;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      readSome(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
  }

  // The next n bytes, or nothing when the deadline passes or the peer closes first.
  std::optional<std::string> readBytes(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.size() < n) {
      const auto now = std::chrono::steady_clock::now();
      if (closed_ || now >= deadline) return std::nullopt;
      readSome(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
    std::string bytes = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return bytes;
  }

  // True when the server closed the connection within the timeout (lines before that are skipped).
  bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) {
      buffer_.clear();
      readSome(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    }
    return closed_;
  }

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  void readSome(std::chrono::milliseconds timeout) {
    char chunk[65536];
    socket_.async_read_some(asio::buffer(chunk), [&](const boost::system::error_code& ec, std::size_t n) {
      if (ec && ec != asio::error::operation_aborted) closed_ = true;
      buffer_.append(chunk, n);
    });
    io_.restart();
    io_.run_for(timeout);
    if (!io_.stopped()) {  // timed out: cancel the read and let it finish
      socket_.cancel();
      io_.restart();
      io_.run();
    }
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
  bool closed_ = false;
};

}  // namespace bridge::testing
