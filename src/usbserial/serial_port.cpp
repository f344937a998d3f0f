// The queue of a port's reads, and the real serial port on asio: line settings, exclusive use,
// DTR/RTS, the read loop and the write loop (coroutines on the I/O thread) that keep every write
// whole and in order.
#include "usbserial/serial_port.h"

namespace bridge::usbserial {

void ReadQueue::Push(std::string_view chunk) {
  if (ended_ || chunk.empty()) return;
  chunks_.emplace_back(chunk);
  bytes_ += chunk.size();
  while (bytes_ > kMaxWaitingBytes && chunks_.size() > 1) {
    bytes_ -= chunks_.front().size();
    chunks_.pop_front();
  }
  arrived_.Notify();
}

void ReadQueue::End(std::string error) {
  if (ended_) return;
  ended_ = true;
  error_ = std::move(error);
  arrived_.Notify();
}

asio::awaitable<PortRead> ReadQueue::Take(PortIO::Clock::time_point deadline) {
  while (chunks_.empty() && !ended_) {
    if (PortIO::Clock::now() >= deadline) co_return PortRead{};
    co_await arrived_.WaitUntil(deadline);
  }
  if (chunks_.empty()) co_return PortRead{{}, true, error_};
  taken_ = std::move(chunks_.front());
  chunks_.pop_front();
  bytes_ -= taken_.size();
  co_return PortRead{taken_, false, {}};
}

AsioSerialPort::AsioSerialPort(asio::io_context& io) : io_(io), port_(io), reads_(io.get_executor()) {}

base::Result<std::shared_ptr<PortIO>> AsioSerialPort::Open(asio::io_context& io,
                                                          const std::string& name,
                                                          const WarnFn& warn) {
  // Opened on the caller's task before any operation on the I/O thread exists; from here on the
  // port object is touched on the I/O thread only.
  auto port = std::make_shared<AsioSerialPort>(io);
  boost::system::error_code ec;
  port->port_.open(name, ec);
  if (ec) return base::Error(ec.message());
  using sp = asio::serial_port;
  port->port_.set_option(sp::baud_rate(115200), ec);
  if (!ec) port->port_.set_option(sp::character_size(8), ec);
  if (!ec) port->port_.set_option(sp::parity(sp::parity::none), ec);
  if (!ec) port->port_.set_option(sp::stop_bits(sp::stop_bits::one), ec);
  if (!ec) port->port_.set_option(sp::flow_control(sp::flow_control::none), ec);
  std::string warning;
  base::Error err = ec ? base::Error(ec.message()) : PreparePlatformPort(port->port_, warning);
  if (err) {
    port->port_.close(ec);
    return err;
  }
  if (!warning.empty() && warn) warn(name + ": " + warning);
  asio::co_spawn(io, port->readLoop(port), asio::detached);
  return std::shared_ptr<PortIO>(port);
}

asio::awaitable<void> AsioSerialPort::readLoop(std::shared_ptr<AsioSerialPort> /*self: keeps the port*/) {
  boost::system::error_code ec;
  while (!closed_) {
    const std::size_t n =
        co_await port_.async_read_some(asio::buffer(buffer_), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || closed_) break;
    reads_.Push(std::string_view(buffer_.data(), n));
  }
  // Our own Close aborts the read; anything else means the port is gone. (Only closed_ tells ours
  // apart: Windows drivers also abort pending reads when the adapter is pulled out.)
  reads_.End(closed_ ? std::string() : ec.message());
}

asio::awaitable<PortRead> AsioSerialPort::Read(Clock::time_point deadline) {
  co_return co_await reads_.Take(deadline);
}

asio::awaitable<std::string> AsioSerialPort::Write(std::string bytes) {
  if (closed_) co_return std::string("serial port closed");
  const auto pending = std::make_shared<PendingWrite>(io_.get_executor(), std::move(bytes));
  writes_.push_back(pending);
  if (!writing_) {
    writing_ = true;
    asio::co_spawn(io_, writeLoop(shared_from_this()), asio::detached);
  }
  while (!pending->done) co_await pending->written.Wait();
  co_return pending->error;
}

asio::awaitable<void> AsioSerialPort::writeLoop(std::shared_ptr<AsioSerialPort> /*self: keeps the port*/) {
  while (!writes_.empty()) {
    const std::shared_ptr<PendingWrite> front = writes_.front();
    if (closed_) {
      // Writes queued behind the close never go out.
      front->error = "serial port closed";
    } else {
      boost::system::error_code ec;
      co_await asio::async_write(port_, asio::buffer(front->bytes), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) front->error = ec.message();
    }
    writes_.pop_front();
    front->done = true;
    front->written.Notify();
  }
  writing_ = false;
}

void AsioSerialPort::Close() {
  asio::post(io_, [self = shared_from_this()] {
    if (self->closed_) return;
    self->closed_ = true;
    boost::system::error_code ec;
    self->port_.close(ec);  // pending read and write complete with operation_aborted
  });
}

PortOpener AsioPortOpener(asio::io_context& io, WarnFn warn) {
  return [&io, warn = std::move(warn)](const std::string& name) {
    return AsioSerialPort::Open(io, name, warn);
  };
}

}  // namespace bridge::usbserial
