// Re-finding the links the tethrin still holds.
#include "usbserial/check_connections.h"

#include "usbserial/prepared_commands.h"
#include "usbserial/serial_link.h"

namespace bridge::usbserial {

base::Result<BluetoothDevices> CheckConnections(SerialLink& link) {
  base::Result<utils::Response> checked = link.Write(CheckConnectionsCommand());
  if (!checked.ok()) return checked.error();
  // The reply names the handles still connected; listing each handle's characteristics
  // (registering its peripheral) is the peripheral layer's step and goes here.
  const std::shared_ptr<Device> device = link.ActiveDevice();
  if (!device) return BluetoothDevices{};
  return device->Registry().List();
}

}  // namespace bridge::usbserial
