// The callback slots.
#include "usbserial/callbacks.h"

namespace bridge::usbserial {

void Callbacks::SetDeviceStatusChange(StatusHandler handler) {
  auto slot = std::make_shared<const StatusHandler>(std::move(handler));
  base::MutexLock lock(mu_);
  device_status_change_ = std::move(slot);
}

void Callbacks::SetSerialEvent(ResponseHandler handler) {
  auto slot = std::make_shared<const ResponseHandler>(std::move(handler));
  base::MutexLock lock(mu_);
  serial_event_ = std::move(slot);
}

asio::awaitable<bool> Callbacks::DeviceStatusChange(utils::Response response) const {
  std::shared_ptr<const StatusHandler> handler;
  {
    base::MutexLock lock(mu_);
    handler = device_status_change_;
  }
  if (!handler || !*handler) co_return false;
  co_await (*handler)(std::move(response));
  co_return true;
}

bool Callbacks::SerialEvent(const utils::Response& response) const {
  std::shared_ptr<const ResponseHandler> handler;
  {
    base::MutexLock lock(mu_);
    handler = serial_event_;
  }
  if (!handler || !*handler) return false;
  (*handler)(response);
  return true;
}

}  // namespace bridge::usbserial
