// Callbacks: the two slots through which the adapter link reports to the client side. Each slot
// is installed once (possibly after the monitor has started) and read from many tasks.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "utils/response.h"

namespace bridge::usbserial {

using ResponseHandler = std::function<void(const utils::Response&)>;

class Callbacks {
 public:
  void SetDeviceStatusChange(ResponseHandler handler);
  void SetSerialEvent(ResponseHandler handler);

  // Call the installed handler; an empty slot is skipped. Returns whether a handler ran.
  bool DeviceStatusChange(const utils::Response& response) const;
  bool SerialEvent(const utils::Response& response) const;

 private:
  using Slot = std::shared_ptr<const ResponseHandler>;
  Slot load(const Slot& slot) const;

  mutable std::mutex mu_;
  Slot device_status_change_;  // GUARDED_BY(mu_)
  Slot serial_event_;          // GUARDED_BY(mu_)
};

}  // namespace bridge::usbserial
