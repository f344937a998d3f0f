// TethrinInfo: the tethrin's public state (status, port, firmware version, connected peripherals),
// its JSON form, and the payload that carries it to clients.
#pragma once

#include <string>

#include "base/json_writer.h"
#include "usbserial/peripheral_registry.h"
#include "utils/payload.h"

namespace bridge::usbserial {

inline constexpr const char* StatusConnected = "connected";
inline constexpr const char* StatusDisconnected = "disconnected";

struct TethrinInfo {
  std::string Status;                    // "status"
  std::string PortName;                  // "tethrin_id", left out when empty
  std::string FirmwareVersion;           // "firwmare_version" (the wire spelling), left out when empty
  PeripheralRegistry ConnectedDevices;   // "connected_devices", left out when empty
};

// The record as a JSON object, keys in field order.
void WriteTethrinInfo(json::Writer& w, const TethrinInfo& info);

// A "GetTethrin" payload: a copy of the record, taken when the payload is made.
class TethrinInfoPayload final : public utils::Payload {
 public:
  explicit TethrinInfoPayload(TethrinInfo info) : Info(std::move(info)) {}
  void writeJson(json::Writer& w) const override { WriteTethrinInfo(w, Info); }
  TethrinInfo Info;
};

// The record reported while no tethrin is open: status "disconnected", nothing else.
TethrinInfo DisconnectedInfo();

}  // namespace bridge::usbserial
