// Event forwarding: the wrappers installed in the adapter link's callback slots. The status
// wrapper completes a newly adopted tethrin's record before announcing it; the event wrapper
// passes every unclaimed adapter response on to the clients.
#pragma once

#include "base/asio.h"

#include <functional>

#include "usbserial/callbacks.h"
#include "usbserial/peripheral_registry.h"
#include "utils/response.h"

namespace bridge::usbserial {
class SerialLink;
}

namespace bridge::handlers {

// The steps the scan pipeline adds to the forwarding (the LED correction factors); empty hooks do
// nothing.
struct ForwardingHooks {
  // A newly adopted tethrin's links have been re-found: the peripherals it still holds, in list
  // order.
  std::function<void(const usbserial::BluetoothDevices&)> tethrinAdopted;
  // A peripheral's service list was reported unasked: the record of the "DeviceConnected" that
  // goes to the clients next (whatever its type). Its error form carries no record and skips this.
  std::function<void(usbserial::BluetoothDevice&)> peripheralConnected;
};

// Installs the status wrapper into DeviceStatusChange and the event wrapper into SerialEvent, both
// ending in `handler` (the client broadcast).
void RegisterCallback(usbserial::SerialLink& link, usbserial::ResponseHandler handler,
                      ForwardingHooks hooks = {});

// The status wrapper's work on one response (exposed for tests): for a tethrin record with status
// "connected" it asks for the firmware version, re-finds the links, runs tethrinAdopted and
// replaces the payload by the tethrin's current record. Other responses come back unchanged.
asio::awaitable<utils::Response> CompleteStatusChange(usbserial::SerialLink& link,
                                                      const ForwardingHooks& hooks,
                                                      utils::Response response);

}  // namespace bridge::handlers
