// The real serial port on asio: line settings, exclusive use, DTR/RTS, the read loop (a coroutine
// on the I/O thread) and a write queue that keeps every write whole.
#include "usbserial/serial_port.h"

namespace bridge::usbserial {

AsioSerialPort::AsioSerialPort(asio::io_context& io) : io_(io), port_(io) {}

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
  return std::shared_ptr<PortIO>(port);
}

void AsioSerialPort::StartReading(ChunkFn on_chunk, EndFn on_end) {
  asio::co_spawn(io_, readLoop(shared_from_this(), std::move(on_chunk), std::move(on_end)),
                 asio::detached);
}

asio::awaitable<void> AsioSerialPort::readLoop(std::shared_ptr<AsioSerialPort> /*self: keeps the port*/,
                                               ChunkFn on_chunk, EndFn on_end) {
  boost::system::error_code ec;
  while (!closed_) {
    const std::size_t n =
        co_await port_.async_read_some(asio::buffer(buffer_), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || closed_) break;
    if (on_chunk) on_chunk(std::string_view(buffer_.data(), n));
  }
  // Our own Close aborts the read; anything else means the port is gone. (Only closed_ tells ours
  // apart: Windows drivers also abort pending reads when the adapter is pulled out.)
  if (on_end) on_end(closed_ ? std::string() : ec.message());
}

void AsioSerialPort::Write(std::string bytes, DoneFn done) {
  asio::post(io_, [self = shared_from_this(), bytes = std::move(bytes),
                   done = std::move(done)]() mutable {
    if (self->closed_) {
      if (done) done("serial port closed");
      return;
    }
    self->writes_.push_back(Pending{std::move(bytes), std::move(done)});
    if (self->writes_.size() == 1) self->writeNext();
  });
}

void AsioSerialPort::writeNext() {
  asio::async_write(port_, asio::buffer(writes_.front().bytes),
                    [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                      Pending done = std::move(self->writes_.front());
                      self->writes_.pop_front();
                      if (done.done) done.done(ec ? ec.message() : std::string());
                      if (!self->writes_.empty() && !self->closed_) {
                        self->writeNext();
                      } else if (self->closed_) {
                        // Writes queued behind a failed one never go out.
                        while (!self->writes_.empty()) {
                          Pending rest = std::move(self->writes_.front());
                          self->writes_.pop_front();
                          if (rest.done) rest.done("serial port closed");
                        }
                      }
                    });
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
