// SerialLink: ActiveDevice, the seams, Write and the link's lifetime.
#include "usbserial/serial_link.h"

#include <algorithm>

#include "usbserial/refresh.h"
#include "utils/errors.h"

namespace bridge::usbserial {

SerialLink::SerialLink(LinkOptions options, base::Log& log, base::Tasks& tasks,
                       asio::io_context& io, LinkTiming timing)
    : options_(std::move(options)),
      log_(log),
      tasks_(tasks),
      io_(io),
      timing_(timing),
      finder_(MakePortFinder(options_.serialPort)),
      opener_(AsioPortOpener(io, [this](const std::string& warning) {
        log_.always("[SERIAL WARNING] {}", warning);
      })),
      pause_timer_(io),
      pass_done_(io, std::chrono::steady_clock::time_point::max()) {}

SerialLink::~SerialLink() {
  // No thread runs the I/O context any more (its owner stops that first), so the close happens
  // here at once: the device must not outlive its link while still open.
  stopping_ = true;
  if (active_) active_->Close();
}

void SerialLink::SetPortFinder(std::unique_ptr<PortFinder> finder) { finder_ = std::move(finder); }

void SerialLink::SetPortOpener(PortOpener opener) { opener_ = std::move(opener); }

void SerialLink::SetKeepAlive(std::function<asio::awaitable<void>(std::shared_ptr<Device>)> pass) {
  keep_alive_ = std::move(pass);
}

void SerialLink::setActive(std::shared_ptr<Device> device) { active_ = std::move(device); }

asio::awaitable<base::Result<utils::Response>> SerialLink::Write(SerialCommand command) {
  // The device is read once: a sender keeps talking to the device it queued on, even if the
  // monitor replaces ActiveDevice meanwhile.
  const std::shared_ptr<Device> device = ActiveDevice();
  if (!device) co_return utils::SerialPortClosed;
  co_return co_await device->Submit(std::move(command));
}

std::chrono::milliseconds SerialLink::CommandTimeout() const {
  return std::chrono::milliseconds(std::clamp<std::int64_t>(options_.commandTimeoutMs, 1, 3600000));
}

void SerialLink::Spawn(const char* name, asio::awaitable<void> work) {
  tasks_.spawn(io_.get_executor(), name, std::move(work));
}

asio::awaitable<base::Error> SerialLink::Refresh(BluetoothDevice& peripheral) {
  return RefreshDeviceInfo(*this, peripheral);
}

void SerialLink::StartMonitor() {
  if (stopping()) return;
  Spawn("monitor", runMonitor());
}

void SerialLink::Stop() {
  if (stopping_.exchange(true)) return;
  // On the I/O thread, which owns the monitor and ActiveDevice: the monitor's pause ends at once,
  // and closing the device fails every command still waiting.
  asio::dispatch(io_, [this] {
    pause_timer_.cancel();
    if (active_) active_->Close();
  });
}

asio::awaitable<bool> SerialLink::pause(std::chrono::milliseconds d) {
  if (stopping()) co_return false;
  pause_timer_.expires_after(d);
  boost::system::error_code ec;
  co_await pause_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !stopping();
}

}  // namespace bridge::usbserial
