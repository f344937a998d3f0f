// Callbacks: the two slots through which the adapter link reports to the client side. Each slot is
// read on the link's I/O thread and installed either there or before that thread starts (the
// service installs them at start-up), so the slots carry no lock.
#pragma once

#include <functional>
#include <memory>

#include "base/asio.h"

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
  std::shared_ptr<const StatusHandler> device_status_change_;
  std::shared_ptr<const ResponseHandler> serial_event_;
};

}  // namespace bridge::usbserial
