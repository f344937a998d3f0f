// JSON form of the tethrin's record.
#include "usbserial/tethrin_info.h"

namespace bridge::usbserial {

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

TethrinInfo DisconnectedInfo() {
  TethrinInfo info;
  info.Status = StatusDisconnected;
  return info;
}

}  // namespace bridge::usbserial
