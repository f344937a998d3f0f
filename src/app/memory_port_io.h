// MemoryPortIO: the service's PortIO over the simulator's in-memory link, so -simulate needs no
// pseudo-terminal and runs the same way on every platform. Bytes still go through the whole
// adapter link (command engine, framing, reply router); only the serial driver is left out.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/asio.h"

#include "base/mutex.h"
#include "sim/memory_link.h"
#include "usbserial/serial_port.h"

namespace bridge::app {

class MemoryPortIO final : public usbserial::PortIO,
                           public std::enable_shared_from_this<MemoryPortIO> {
 public:
  MemoryPortIO(asio::io_context& io, std::shared_ptr<sim::MemoryPort> port);
  ~MemoryPortIO() override;
  MemoryPortIO(const MemoryPortIO&) = delete;
  MemoryPortIO& operator=(const MemoryPortIO&) = delete;

  // Reads on a thread of its own (the in-memory pipe blocks), started by the first Read, which
  // posts every chunk, and the end, to the I/O thread in order. An unplugged link ends the
  // reading with "device not configured".
  asio::awaitable<usbserial::PortRead> Read(Clock::time_point deadline) override;
  // The pipe takes every byte at once and in order, so a write is whole and never interleaved.
  asio::awaitable<std::string> Write(std::string bytes) override;
  void Close() override;

 private:
  void startReading();
  void readLoop(std::stop_token stop);

  asio::io_context& io_;
  std::shared_ptr<sim::MemoryPort> port_;
  usbserial::ReadQueue reads_;  // I/O thread only
  std::atomic<bool> closed_{false};
  base::Mutex reader_mu_;
  std::jthread reader_ GUARDED_BY(reader_mu_);
};

// The PortOpener for the simulator's current in-memory link, which it names `port_name`; any
// other name does not open.
usbserial::PortOpener MemoryPortOpener(asio::io_context& io, sim::MemoryLinkOpener links,
                                       std::string port_name);

}  // namespace bridge::app
