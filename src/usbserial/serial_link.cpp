// SerialLink: ActiveDevice, the seams, Write and the link's lifetime.
#include "usbserial/serial_link.h"

#include <algorithm>

#include "utils/errors.h"

namespace bridge::usbserial {

SerialLink::SerialLink(const config::Configuration& config, base::Log& log, base::Tasks& tasks,
                       asio::io_context& io, LinkTiming timing)
    : config_(config),
      log_(log),
      tasks_(tasks),
      io_(io),
      timing_(timing),
      finder_(MakePortFinder(config)),
      opener_(AsioPortOpener(io)) {}

SerialLink::~SerialLink() { Stop(); }

void SerialLink::SetPortFinder(std::unique_ptr<PortFinder> finder) {
  std::lock_guard lock(seams_mu_);
  finder_ = std::move(finder);
}

void SerialLink::SetPortOpener(PortOpener opener) {
  std::lock_guard lock(seams_mu_);
  opener_ = std::move(opener);
}

void SerialLink::SetKeepAlive(std::function<void(Device&)> pass) {
  std::lock_guard lock(seams_mu_);
  keep_alive_ = std::move(pass);
}

std::shared_ptr<Device> SerialLink::ActiveDevice() const {
  std::lock_guard lock(active_mu_);
  return active_;
}

void SerialLink::setActive(std::shared_ptr<Device> device) {
  std::lock_guard lock(active_mu_);
  active_ = std::move(device);
}

base::Result<utils::Response> SerialLink::Write(SerialCommand command) {
  // The device is read once: a sender keeps talking to the device it queued on, even if the
  // monitor replaces ActiveDevice meanwhile.
  const std::shared_ptr<Device> device = ActiveDevice();
  if (!device) return utils::SerialPortClosed;
  return device->Submit(std::move(command));
}

std::chrono::milliseconds SerialLink::CommandTimeout() const {
  return std::chrono::milliseconds(std::max<std::int64_t>(config_.CommandTimeoutMs, 1));
}

void SerialLink::Spawn(const char* name, std::function<void()> fn) {
  tasks_.spawn(name, std::move(fn));
}

void SerialLink::StartMonitor() {
  {
    std::lock_guard lock(stop_mu_);
    if (monitor_running_ || stopping_) return;
    monitor_running_ = true;
  }
  tasks_.spawn("monitor", [this] { runMonitor(); });
}

void SerialLink::Stop() {
  {
    std::lock_guard lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // Closing the device wakes the monitor if it waits on the tethrin.
  if (auto device = ActiveDevice()) device->Close();
  {
    std::unique_lock lock(stop_mu_);
    stop_cv_.wait(lock, [&] { return !monitor_running_; });
  }
  if (auto device = ActiveDevice()) device->Close();
}

bool SerialLink::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(stop_mu_);
  return !stop_cv_.wait_for(lock, d, [&] { return stopping_; });
}

}  // namespace bridge::usbserial
