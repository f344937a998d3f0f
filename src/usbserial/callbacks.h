// Callbacks: the two slots through which the adapter link reports to the client side. Each slot
// is installed once (possibly after the monitor has started) and read on the I/O thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "base/asio.h"

#include "base/mutex.h"
#include "utils/response.h"

namespace bridge::usbserial {

using ResponseHandler = std::function<void(const utils::Response&)>;
// The status handler completes a newly adopted tethrin's record through the tethrin first.
using StatusHandler = std::function<asio::awaitable<void>(utils::Response)>;

class Callbacks {
 public:
  void SetDeviceStatusChange(StatusHandler handler);
  void SetSerialEvent(ResponseHandler handler);

  // Run the installed handler; an empty slot is skipped. The status slot returns whether a
  // handler ran once it has finished.
  asio::awaitable<bool> DeviceStatusChange(utils::Response response) const;
  bool SerialEvent(const utils::Response& response) const;

 private:
  mutable base::Mutex mu_;
  std::shared_ptr<const StatusHandler> device_status_change_ GUARDED_BY(mu_);
  std::shared_ptr<const ResponseHandler> serial_event_ GUARDED_BY(mu_);
};

}  // namespace bridge::usbserial
