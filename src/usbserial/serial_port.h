// PortIO: the open port as the Device and the probe see it, awaited on the I/O thread: a read gives
// the next chunk as it came, a write goes out whole after the earlier ones. ReadQueue is how a port
// hands its reads to whoever awaits them, and AsioSerialPort the real port.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/asio.h"

#include "base/error.h"
#include "base/signal.h"

namespace bridge::usbserial {

// What one read of a port gave: a chunk as it came, or the end of the reading, or nothing (the
// deadline of the read passed first).
struct PortRead {
  std::string_view bytes;  // valid until the next read
  bool ended = false;      // the reading has ended
  std::string error;       // when ended: empty when the port was closed by us, else the read error
};

class PortIO {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~PortIO() = default;
  // The next chunk the port read, the end of its reading, or nothing once `deadline` passes,
  // whichever comes first. One reader at a time. I/O thread.
  virtual asio::awaitable<PortRead> Read(Clock::time_point deadline = Clock::time_point::max()) = 0;
  // Writes `bytes` whole, after every earlier write and never interleaved with another, and
  // returns once they are out: the error's text when they could not go out, empty when they did.
  // I/O thread.
  virtual asio::awaitable<std::string> Write(std::string bytes) = 0;
  // Closes the port; its reading ends with an empty error. Idempotent; from any thread.
  virtual void Close() = 0;
};

// The chunks a port has read and its reader has not taken yet, in order, then the end of the
// reading. The port's own reading pushes them, its reader awaits them. Chunks beyond a bound of
// bytes waiting push out the oldest (a reader that does not keep up loses the oldest bytes, as a
// receive buffer would). I/O thread only.
class ReadQueue {
 public:
  static constexpr std::size_t kMaxWaitingBytes = 64 * 1024;

  explicit ReadQueue(const asio::any_io_executor& executor) : arrived_(executor) {}

  void Push(std::string_view chunk);
  // The reading has ended (the first end counts).
  void End(std::string error);
  bool Ended() const { return ended_; }

  // See PortIO::Read.
  asio::awaitable<PortRead> Take(PortIO::Clock::time_point deadline);

 private:
  std::deque<std::string> chunks_;
  std::size_t bytes_ = 0;
  std::string taken_;  // the chunk the last Take gave out
  bool ended_ = false;
  std::string error_;
  base::Signal arrived_;
};

// Opens the named port with the tethrin's line settings. The seam tests replace.
using PortOpener = std::function<base::Result<std::shared_ptr<PortIO>>(const std::string& name)>;

// A warning about a port that opened anyway (the modem lines could not be raised).
using WarnFn = std::function<void(const std::string& text)>;

// asio::serial_port with 115200 8N1, no flow control, DTR and RTS raised, exclusive use (flock on
// POSIX; Windows opens serial ports for one handle only). `name` is a path, or "COMn" on Windows.
// It reads from the moment it is opened.
class AsioSerialPort final : public PortIO, public std::enable_shared_from_this<AsioSerialPort> {
 public:
  static base::Result<std::shared_ptr<PortIO>> Open(asio::io_context& io, const std::string& name,
                                                    const WarnFn& warn = {});

  explicit AsioSerialPort(asio::io_context& io);
  asio::awaitable<PortRead> Read(Clock::time_point deadline) override;
  asio::awaitable<std::string> Write(std::string bytes) override;
  void Close() override;

 private:
  struct PendingWrite {
    explicit PendingWrite(const asio::any_io_executor& executor, std::string text)
        : bytes(std::move(text)), written(executor) {}
    std::string bytes;
    std::string error;
    bool done = false;
    base::Signal written;
  };
  // Queues each chunk read until the port closes or fails, then the end.
  asio::awaitable<void> readLoop(std::shared_ptr<AsioSerialPort> self);
  // Writes the queued writes in order while there are any.
  asio::awaitable<void> writeLoop(std::shared_ptr<AsioSerialPort> self);

  asio::io_context& io_;
  asio::serial_port port_;
  std::array<char, 512> buffer_{};
  ReadQueue reads_;                                    // I/O thread only
  std::deque<std::shared_ptr<PendingWrite>> writes_;   // I/O thread only; front is on the wire
  bool writing_ = false;                               // I/O thread only
  bool closed_ = false;                                // I/O thread only
};

// The PortOpener for real ports on `io`.
PortOpener AsioPortOpener(asio::io_context& io, WarnFn warn = {});

// The platform part of opening (serial_port_posix.cpp, serial_port_windows.cpp), after asio has
// set the line: exclusive use and DTR/RTS. An error fails the open; a modem-line failure that a
// port may legitimately answer (a pty, an emulated port) is put into `warning` instead.
base::Error PreparePlatformPort(asio::serial_port& port, std::string& warning);

}  // namespace bridge::usbserial
