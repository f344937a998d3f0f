// The callback slots.
#include "usbserial/callbacks.h"

namespace bridge::usbserial {

void Callbacks::SetDeviceStatusChange(StatusHandler handler) {
  device_status_change_ = std::make_shared<const StatusHandler>(std::move(handler));
}

void Callbacks::SetSerialEvent(ResponseHandler handler) {
  serial_event_ = std::make_shared<const ResponseHandler>(std::move(handler));
}

asio::awaitable<bool> Callbacks::DeviceStatusChange(utils::Response response) const {
  // Held for the whole call, so a handler that installs another one does not destroy itself.
  const std::shared_ptr<const StatusHandler> handler = device_status_change_;
  if (!handler || !*handler) co_return false;
  co_await (*handler)(std::move(response));
  co_return true;
}

bool Callbacks::SerialEvent(const utils::Response& response) const {
  const std::shared_ptr<const ResponseHandler> handler = serial_event_;
  if (!handler || !*handler) return false;
  (*handler)(response);
  return true;
}

}  // namespace bridge::usbserial
