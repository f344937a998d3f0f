// The tethrin's state for GETTETHRIN.
#include "usbserial/get_tethrin_info.h"

#include "usbserial/prepared_commands.h"
#include "usbserial/serial_link.h"

namespace bridge::usbserial {

TethrinInfo GetTethrinInfo(SerialLink& link) {
  const std::shared_ptr<Device> device = link.ActiveDevice();
  if (!device) return DisconnectedInfo();
  // The version handler stores the firmware version in the device's record.
  (void)link.Write(TethrinVersion());
  // Each registered peripheral is refreshed here ("[GetTethrin] refreshing device serial: ..."),
  // once the peripheral layer provides the refresh.
  return device->Info();
}

}  // namespace bridge::usbserial
