// Re-finding the links the tethrin still holds.
#include "usbserial/check_connections.h"

#include "usbserial/adapter_protocol.h"
#include "usbserial/connection.h"
#include "usbserial/serial_link.h"

namespace bridge::usbserial {

asio::awaitable<base::Result<BluetoothDevices>> CheckConnections(SerialLink& link) {
  base::Result<utils::Response> checked = co_await link.Write(CheckConnectionsCommand());
  if (!checked.ok()) co_return checked.error();
  std::vector<std::uint8_t> handles;
  if (const auto payload = checked->payloadAs<utils::BytesPayload>()) handles = payload->bytes();
  // Each listing registers its peripheral and refreshes it; the "DeviceConnected" it makes is
  // claimed here, so clients hear of these links through the caller's own report.
  for (const std::uint8_t handle : handles) {
    link.Log().verboseLine("[SERVICE DISCOVERY] found existing connection {}", unsigned{handle});
    (void)co_await link.Write(ListCharsCommand(handle));
  }
  const std::shared_ptr<Device> device = link.ActiveDevice();
  if (!device) co_return BluetoothDevices{};
  co_return device->Registry().List();
}

}  // namespace bridge::usbserial
