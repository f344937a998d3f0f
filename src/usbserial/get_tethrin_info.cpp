// The tethrin's state for GETTETHRIN.
#include "usbserial/get_tethrin_info.h"

#include "usbserial/bluetooth_device.h"
#include "usbserial/prepared_commands.h"
#include "usbserial/refresh.h"
#include "usbserial/serial_link.h"

namespace bridge::usbserial {

TethrinInfo GetTethrinInfo(SerialLink& link) {
  const std::shared_ptr<Device> device = link.ActiveDevice();
  if (!device) return DisconnectedInfo();
  // The version handler stores the firmware version in the device's record.
  (void)link.Write(TethrinVersion());
  for (const BluetoothDevicePtr& peripheral : device->Registry().List()) {
    link.Log().always("[GetTethrin] refreshing device serial: {}", peripheral->Serial());
    RefreshDeviceInfo(link, *peripheral);
  }
  return device->Info();
}

}  // namespace bridge::usbserial
