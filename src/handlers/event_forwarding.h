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

// The colour-correction steps that the scan pipeline supplies; empty hooks do nothing.
struct ForwardingHooks {
  // buildLumenoCorrectionFactor for every "lumeno" peripheral of a re-found list, in list order.
  std::function<void(const usbserial::BluetoothDevices&)> buildLumenoCorrectionFactors;
  // buildLumenoCorrectionFactor for the peripheral record carried by a "DeviceConnected" response
  // (whatever its type); a response without a peripheral record is left alone.
  std::function<void(const utils::Response&)> buildLumenoCorrectionFactor;
};

// Installs the status wrapper into DeviceStatusChange and the event wrapper into SerialEvent, both
// ending in `handler` (the client broadcast).
void RegisterCallback(usbserial::SerialLink& link, usbserial::ResponseHandler handler,
                      ForwardingHooks hooks = {});

// The status wrapper's work on one response (exposed for tests): for status "connected" it asks
// for the firmware version, re-finds the links, runs the correction factors and replaces the
// payload by the tethrin's current record. Other responses come back unchanged.
// Whether the response carries a peripheral record: the successful "DeviceConnected" does, its
// error form ("ek-service-discovery-failed") does not and skips the correction factor.
bool CarriesPeripheralRecord(const utils::Response& response);

asio::awaitable<utils::Response> CompleteStatusChange(usbserial::SerialLink& link,
                                                      const ForwardingHooks& hooks,
                                                      utils::Response response);

}  // namespace bridge::handlers
