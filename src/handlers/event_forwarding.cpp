// The status and event wrappers of the adapter link's callback slots.
#include "handlers/event_forwarding.h"

#include "usbserial/adapter_protocol.h"
#include "usbserial/connection.h"
#include "usbserial/peripheral_registry.h"
#include "usbserial/serial_link.h"
#include "usbserial/tethrin_info.h"

namespace bridge::handlers {
namespace {

bool adopted(const utils::Response& response) {
  const auto* info = std::get_if<utils::TethrinInfoPayload>(&response.Payload);
  return info && *info && (*info)->Status == usbserial::StatusConnected;
}

}  // namespace

asio::awaitable<utils::Response> CompleteStatusChange(usbserial::SerialLink& link,
                                                      const ForwardingHooks& hooks,
                                                      utils::Response response) {
  if (!adopted(response)) co_return response;
  // A newly adopted tethrin is announced complete: its firmware version and the peripherals it
  // still holds, with their colour corrections ready for the first scan.
  (void)co_await link.Write(usbserial::TethrinVersion());
  base::Result<usbserial::BluetoothDevices> devices = co_await usbserial::CheckConnections(link);
  const usbserial::BluetoothDevices list = devices.ok() ? devices.value() : usbserial::BluetoothDevices{};
  if (hooks.tethrinAdopted) hooks.tethrinAdopted(list);
  if (const std::shared_ptr<usbserial::Device> device = link.ActiveDevice()) {
    response.With(usbserial::TethrinInfoOf(device->Info()));
  }
  co_return response;
}

void RegisterCallback(usbserial::SerialLink& link, usbserial::ResponseHandler handler,
                      ForwardingHooks hooks) {
  usbserial::Callbacks& callbacks = link.GetCallbacks();
  callbacks.SetDeviceStatusChange(
      [&link, handler, hooks](utils::Response response) -> asio::awaitable<void> {
        handler(co_await CompleteStatusChange(link, hooks, std::move(response)));
      });
  callbacks.SetSerialEvent([handler, hooks](const utils::Response& response) {
    // Only a reported service list carries a live peripheral record.
    const auto* peripheral = std::get_if<utils::BluetoothDevicePayload>(&response.Payload);
    if (peripheral && *peripheral && hooks.peripheralConnected) hooks.peripheralConnected(**peripheral);
    handler(response);
  });
}

}  // namespace bridge::handlers
