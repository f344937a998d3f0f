// PortIO: the open port as the Device sees it, and AsioSerialPort, the real one. All port work runs
// on the io_context thread; the methods here may be called from any thread and post there.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/asio.h"

#include "base/error.h"

namespace bridge::usbserial {

class PortIO {
 public:
  // A received chunk; valid only during the call. Runs on the I/O thread.
  using ChunkFn = std::function<void(std::string_view chunk)>;
  // The read loop ended: `error` is empty when the port was closed by us, else the read error.
  using EndFn = std::function<void(const std::string& error)>;
  // A write finished: `error` is empty on success.
  using DoneFn = std::function<void(const std::string& error)>;

  virtual ~PortIO() = default;
  // Starts the read loop. Called once.
  virtual void StartReading(ChunkFn on_chunk, EndFn on_end) = 0;
  // Queues `bytes` to be written whole (never interleaved with another write); `done` runs when it
  // has gone out or failed, on the I/O thread (or at once when the port is closed).
  virtual void Write(std::string bytes, DoneFn done) = 0;
  // Closes the port; a pending read ends with an empty error. Idempotent.
  virtual void Close() = 0;
};

// Opens the named port with the tethrin's line settings. The seam tests replace.
using PortOpener = std::function<base::Result<std::shared_ptr<PortIO>>(const std::string& name)>;

// A warning about a port that opened anyway (the modem lines could not be raised).
using WarnFn = std::function<void(const std::string& text)>;

// asio::serial_port with 115200 8N1, no flow control, DTR and RTS raised, exclusive use (flock on
// POSIX; Windows opens serial ports for one handle only). `name` is a path, or "COMn" on Windows.
class AsioSerialPort final : public PortIO, public std::enable_shared_from_this<AsioSerialPort> {
 public:
  static base::Result<std::shared_ptr<PortIO>> Open(asio::io_context& io, const std::string& name,
                                                    const WarnFn& warn = {});

  explicit AsioSerialPort(asio::io_context& io);
  void StartReading(ChunkFn on_chunk, EndFn on_end) override;
  void Write(std::string bytes, DoneFn done) override;
  void Close() override;

 private:
  struct Pending {
    std::string bytes;
    DoneFn done;
  };
  // Hands each chunk read to `on_chunk` until the port closes or fails, then tells `on_end`.
  asio::awaitable<void> readLoop(std::shared_ptr<AsioSerialPort> self, ChunkFn on_chunk, EndFn on_end);
  void writeNext();  // I/O thread only

  asio::io_context& io_;
  asio::serial_port port_;
  std::array<char, 512> buffer_{};
  std::deque<Pending> writes_;   // I/O thread only; front is on the wire
  bool closed_ = false;          // I/O thread only
};

// The PortOpener for real ports on `io`.
PortOpener AsioPortOpener(asio::io_context& io, WarnFn warn = {});

// The platform part of opening (serial_port_posix.cpp, serial_port_windows.cpp), after asio has
// set the line: exclusive use and DTR/RTS. An error fails the open; a modem-line failure that a
// port may legitimately answer (a pty, an emulated port) is put into `warning` instead.
base::Error PreparePlatformPort(asio::serial_port& port, std::string& warning);

}  // namespace bridge::usbserial
