// The tethrin's public state (TethrinInfo) and its JSON form, and GetTethrinInfo, which fetches it
// fresh.
#pragma once

#include <string>

#include "base/asio.h"
#include "base/json_writer.h"
#include "usbserial/peripheral_registry.h"
#include "utils/payload.h"
#include "utils/response.h"

namespace bridge::usbserial {

// TethrinInfo: the tethrin's public state (status, port, firmware version, connected peripherals)
// and its JSON form.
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

// A "GetTethrin" payload: a copy of the record, taken now.
utils::TethrinInfoPayload TethrinInfoOf(TethrinInfo info);

// The record reported while no tethrin is open: status "disconnected", nothing else.
TethrinInfo DisconnectedInfo();

// GetTethrinInfo: the tethrin's public state for GETTETHRIN, fetched fresh.
class SerialLink;

// Without a tethrin: status "disconnected" only. With one: asks for its firmware version (result
// ignored), refreshes every registered peripheral, and returns a copy of its record.
asio::awaitable<TethrinInfo> GetTethrinInfo(SerialLink& link);

}  // namespace bridge::usbserial
