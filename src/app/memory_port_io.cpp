// The in-memory port of -simulate.
#include "app/memory_port_io.h"

#include <chrono>

namespace bridge::app {

namespace {
// How long one read waits before it looks at Close() again.
constexpr std::chrono::milliseconds kReadSlice{50};
}  // namespace

MemoryPortIO::MemoryPortIO(asio::io_context& io, std::shared_ptr<sim::MemoryPort> port)
    : io_(io), port_(std::move(port)), reads_(io.get_executor()) {}

MemoryPortIO::~MemoryPortIO() {
  closed_ = true;
  base::MutexLock lock(reader_mu_);
  if (reader_.joinable()) {
    reader_.request_stop();
    // The last reference can go on the reader itself (a posted chunk's owner); it cannot join
    // itself, and ends on its own at its next slice.
    if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
  }
}

void MemoryPortIO::startReading() {
  base::MutexLock lock(reader_mu_);
  if (reader_.joinable() || closed_) return;
  // The thread holds only a weak reference: dropping the port must not wait for it.
  reader_ = std::jthread([weak = weak_from_this()](std::stop_token stop) {
    if (auto self = weak.lock()) self->readLoop(stop);
  });
}

void MemoryPortIO::readLoop(std::stop_token stop) {
  auto post_end = [this](std::string error) {
    asio::post(io_, [self = shared_from_this(), error = std::move(error)] {
      self->reads_.End(self->closed_ ? std::string() : error);
    });
  };
  while (!stop.stop_requested() && !closed_) {
    auto bytes = port_->read(kReadSlice);
    if (!bytes.ok()) {
      post_end("device not configured");
      return;
    }
    if (bytes->empty()) continue;
    asio::post(io_, [self = shared_from_this(), chunk = std::move(bytes).value()] {
      if (!self->closed_) self->reads_.Push(chunk);
    });
  }
  post_end("");
}

asio::awaitable<usbserial::PortRead> MemoryPortIO::Read(Clock::time_point deadline) {
  startReading();
  // A close that came before the reader could post its end still ends the reading.
  if (closed_ && !reads_.Ended()) reads_.End("");
  co_return co_await reads_.Take(deadline);
}

asio::awaitable<std::string> MemoryPortIO::Write(std::string bytes) {
  if (closed_) co_return std::string("serial port closed");
  if (auto err = port_->write(bytes)) co_return err.text();
  co_return std::string();
}

void MemoryPortIO::Close() {
  closed_ = true;
  // The reader posts to the I/O context; the service may destroy that context right after closing
  // its link, so the reader ends here (within one read slice) rather than on its own later.
  base::MutexLock lock(reader_mu_);
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) {
    reader_.request_stop();
    reader_.join();
  }
}

usbserial::PortOpener MemoryPortOpener(asio::io_context& io, sim::MemoryLinkOpener links,
                                       std::string port_name) {
  return [&io, links = std::move(links), port_name = std::move(port_name)](
             const std::string& name) -> base::Result<std::shared_ptr<usbserial::PortIO>> {
    auto port = links.port();
    if (name != port_name || !port || port->unplugged()) {
      return base::Error("open " + name + ": no such device");
    }
    return std::shared_ptr<usbserial::PortIO>(std::make_shared<MemoryPortIO>(io, port));
  };
}

}  // namespace bridge::app
