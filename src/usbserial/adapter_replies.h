// The reply handlers of the tethrin itself (discovery, LED and signal-strength acknowledgements,
// signal strength, firmware version, end of a procedure, read acknowledgement), the discovery
// report, and the firmware-error handler the pipeline calls for bad lines and error replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "usbserial/adapter_protocol.h"
#include "utils/response.h"

namespace bridge::usbserial {

class Device;

std::optional<utils::Response> handleDiscoveryStart(Device& device, const Fields& fields);
std::optional<utils::Response> handleDiscoveryStop(Device& device, const Fields& fields);
std::optional<utils::Response> handleRgbOn(Device& device, const Fields& fields);
std::optional<utils::Response> handleRgbOff(Device& device, const Fields& fields);
std::optional<utils::Response> handleCheckRssiAck(Device& device, const Fields& fields);
std::optional<utils::Response> handleTethrinVersion(Device& device, const Fields& fields);
std::optional<utils::Response> handleBleProcedureComplete(Device& device, const Fields& fields);
std::optional<utils::Response> doNothingToHideWarning(Device& device, const Fields& fields);

// The fields of "RSSI,<handle>,<value>,<checksum>": the handle (hex byte) and the first byte of
// the value taken as signed ("C5" is -59). Nothing, with a warning line, when a field is missing
// or does not decode. handleRssi, which stores the value on the peripheral record, belongs to the
// peripheral layer and is registered by it.
struct RssiReading {
  std::uint8_t Handle = 0;
  std::int8_t RSSI = 0;
};
std::optional<RssiReading> ParseRssiReply(Device& device, const Fields& fields);

// "DISCOVERED,<serial>,<service uuid>,<rssi>,<checksum>" → "DiscoveredPeripheral" with the table
// "serial", "rssi", "device_type". A reply without the three fields is ignored with a warning.
std::optional<utils::Response> handleDiscoveredPeripheral(Device& device, const Fields& fields);

// Bad lines and "ERROR"/"Unrecognized Command": nothing without a command waiting; an error code
// ending in 0101 prints "Bad Error. Unplug the usb tethrin"; otherwise the command on the wire is sent
// again, at most kMaxResends times, after which it fails with "ek-firmware-error".
void handleFirmwareError(Device& device, const Fields& fields);

// Prints, always, "[WARNING] short reply {NAME}: N fields, M needed" and returns false when the
// reply has fewer than `needed` fields (name included).
bool hasFields(Device& device, const Fields& fields, std::size_t needed);

}  // namespace bridge::usbserial
