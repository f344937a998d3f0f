// The tethrin's public state and the query that fills it.
#include "usbserial/tethrin_info.h"

#include "usbserial/adapter_protocol.h"
#include "usbserial/peripheral_registry.h"
#include "usbserial/refresh.h"
#include "usbserial/serial_link.h"

namespace bridge::usbserial {

// JSON form of the tethrin's record.
void WriteTethrinInfo(json::Writer& w, const TethrinInfo& info) {
  w.beginObject();
  w.key("status");
  w.string(info.Status);
  if (!info.PortName.empty()) {
    w.key("tethrin_id");
    w.string(info.PortName);
  }
  if (!info.FirmwareVersion.empty()) {
    w.key("firwmare_version");
    w.string(info.FirmwareVersion);
  }
  if (!info.ConnectedDevices.Empty()) {
    w.key("connected_devices");
    info.ConnectedDevices.WriteJson(w);
  }
  w.endObject();
}

utils::TethrinInfoPayload TethrinInfoOf(TethrinInfo info) {
  return std::make_shared<const TethrinInfo>(std::move(info));
}

TethrinInfo DisconnectedInfo() {
  TethrinInfo info;
  info.Status = StatusDisconnected;
  return info;
}

// The tethrin's state for GETTETHRIN.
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
