// The tethrin's state for GETTETHRIN.
#include "usbserial/get_tethrin_info.h"

#include "usbserial/adapter_protocol.h"
#include "usbserial/peripheral_registry.h"
#include "usbserial/refresh.h"
#include "usbserial/serial_link.h"

namespace bridge::usbserial {

asio::awaitable<TethrinInfo> GetTethrinInfo(SerialLink& link) {
  const std::shared_ptr<Device> device = link.ActiveDevice();
  if (!device) co_return DisconnectedInfo();
  // The version handler stores the firmware version in the device's record.
  (void)co_await link.Write(TethrinVersion());
  for (const BluetoothDevicePtr& peripheral : device->Registry().List()) {
    link.Log().always("[GetTethrin] refreshing device serial: {}", peripheral->Serial());
    (void)co_await RefreshDeviceInfo(link, *peripheral);
  }
  co_return device->Info();
}

}  // namespace bridge::usbserial
