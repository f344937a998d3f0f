// The status and event wrappers of the adapter link's callback slots.
#include "handlers/event_forwarding.h"

#include "usbserial/adapter_protocol.h"
#include "usbserial/connection.h"
#include "usbserial/peripheral_registry.h"
#include "usbserial/serial_link.h"
#include "usbserial/tethrin_info.h"

namespace bridge::handlers {

// Takes the response by value, so it stays valid across the waits, and hands back either the same
// response or one with a fresh payload. A response without a tethrin payload, or with another
// status, returns before any adapter traffic.
asio::awaitable<utils::Response> CompleteStatusChange(usbserial::SerialLink& link,
                                                      const ForwardingHooks& hooks,
                                                      utils::Response response) {
  const auto info = response.payloadAs<usbserial::TethrinInfoPayload>();
  if (!info || info->Info.Status != usbserial::StatusConnected) co_return response;
  // A newly adopted tethrin is announced complete: its firmware version and the peripherals it
  // still holds, with their colour corrections ready for the first scan.
  (void)co_await link.Write(usbserial::TethrinVersion());
  // A failed check counts as an empty list: the hook then has no peripherals to work on, and the
  // tethrin is still announced.
  base::Result<usbserial::BluetoothDevices> devices = co_await usbserial::CheckConnections(link);
  const usbserial::BluetoothDevices list = devices.ok() ? devices.value() : usbserial::BluetoothDevices{};
  if (hooks.buildLumenoCorrectionFactors) hooks.buildLumenoCorrectionFactors(list);
  // Read after the waits, so the announcement shows the record as it stands now. If the tethrin
  // has gone meanwhile, the response keeps its original payload.
  if (const std::shared_ptr<usbserial::Device> device = link.ActiveDevice()) {
    response.WithNew<usbserial::TethrinInfoPayload>(device->Info());
  }
  co_return response;
}

// Needs both the right payload type and a non-null record in it, so a caller may then dereference
// the record.
bool CarriesPeripheralRecord(const utils::Response& response) {
  const auto payload = response.payloadAs<usbserial::BluetoothDevicePayload>();
  return payload && payload->Device;
}

void RegisterCallback(usbserial::SerialLink& link, usbserial::ResponseHandler handler,
                      ForwardingHooks hooks) {
  usbserial::Callbacks& callbacks = link.GetCallbacks();
  // The handler runs only once the completion has finished, so clients do not hear of the tethrin
  // before its factors are ready. The coroutine reads its captures from the closure, which must
  // therefore outlive each run; `link` is captured by reference.
  callbacks.SetDeviceStatusChange(
      [&link, handler, hooks](utils::Response response) -> asio::awaitable<void> {
        handler(co_await CompleteStatusChange(link, hooks, std::move(response)));
      });
  callbacks.SetSerialEvent([handler, hooks](const utils::Response& response) {
    // The factor is computed before the handler broadcasts the event, so a client that scans on
    // hearing "DeviceConnected" finds it in place. The hook is tested because a default
    // ForwardingHooks holds empty functions, and calling one would throw.
    if (response.EventName == "DeviceConnected" && CarriesPeripheralRecord(response) &&
        hooks.buildLumenoCorrectionFactor) {
      hooks.buildLumenoCorrectionFactor(response);
    }
    handler(response);
  });
}

}  // namespace bridge::handlers
