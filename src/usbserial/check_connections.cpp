// Re-finding the links the tethrin still holds.
#include "usbserial/check_connections.h"

#include "usbserial/connection.h"
#include "usbserial/prepared_commands.h"
#include "usbserial/serial_link.h"

namespace bridge::usbserial {

base::Result<BluetoothDevices> CheckConnections(SerialLink& link) {
  base::Result<utils::Response> checked = link.Write(CheckConnectionsCommand());
  if (!checked.ok()) return checked.error();
  std::vector<std::uint8_t> handles;
  if (const auto payload = checked->payloadAs<utils::BytesPayload>()) handles = payload->bytes();
  // Each listing registers its peripheral and refreshes it; the "DeviceConnected" it makes is
  // claimed here, so clients hear of these links through the caller's own report.
  for (const std::uint8_t handle : handles) {
    link.Log().verboseLine("[SERVICE DISCOVERY] found existing connection {}", unsigned{handle});
    (void)link.Write(ListCharsCommand(handle));
  }
  const std::shared_ptr<Device> device = link.ActiveDevice();
  if (!device) return BluetoothDevices{};
  return device->Registry().List();
}

}  // namespace bridge::usbserial
