// The callback slots.
#include "usbserial/callbacks.h"

namespace bridge::usbserial {

void Callbacks::SetDeviceStatusChange(ResponseHandler handler) {
  auto slot = std::make_shared<const ResponseHandler>(std::move(handler));
  std::lock_guard lock(mu_);
  device_status_change_ = std::move(slot);
}

void Callbacks::SetSerialEvent(ResponseHandler handler) {
  auto slot = std::make_shared<const ResponseHandler>(std::move(handler));
  std::lock_guard lock(mu_);
  serial_event_ = std::move(slot);
}

Callbacks::Slot Callbacks::load(const Slot& slot) const {
  std::lock_guard lock(mu_);
  return slot;
}

bool Callbacks::DeviceStatusChange(const utils::Response& response) const {
  // The handler runs outside the lock: it waits on the tethrin and on the client manager.
  const Slot handler = load(device_status_change_);
  if (!handler || !*handler) return false;
  (*handler)(response);
  return true;
}

bool Callbacks::SerialEvent(const utils::Response& response) const {
  const Slot handler = load(serial_event_);
  if (!handler || !*handler) return false;
  (*handler)(response);
  return true;
}

}  // namespace bridge::usbserial
