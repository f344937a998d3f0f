// The tethrin's own reply handlers and the firmware-error handler.
#include "usbserial/adapter_replies.h"

#include <algorithm>
#include <cctype>

#include "base/log.h"
#include "base/text.h"
#include "usbserial/device.h"
#include "usbserial/device_type.h"
#include "utils/checksum.h"

namespace bridge::usbserial {

namespace {

// The first byte of a hex field as a signed value; nothing when the field holds no whole byte.
std::optional<std::int8_t> signedByte(const std::string& field) {
  const auto bytes = utils::DecodeHex(field);
  if (!bytes.ok() || bytes->empty()) return std::nullopt;
  // The cast reads the byte as two's complement: "C4" is 196, which becomes -60. Further bytes in
  // the field are ignored.
  return static_cast<std::int8_t>(bytes->front());
}

}  // namespace

// Handlers call this before indexing into `fields`. `needed` counts the name in field 0, and
// surplus fields are accepted.
bool hasFields(Device& device, const Fields& fields, std::size_t needed) {
  if (fields.size() >= needed) return true;
  // Doubled braces print as literal ones, so a short VER reply is logged as "{VER}". The empty
  // test keeps front() from being called on an empty list.
  device.Log().always("[WARNING] short reply {{{}}}: {} fields, {} needed",
                             fields.empty() ? std::string() : fields.front(), fields.size(), needed);
  return false;
}

std::optional<utils::Response> handleDiscoveryStart(Device&, const Fields&) {
  return utils::Response("StartBluetoothDiscovery");
}
std::optional<utils::Response> handleDiscoveryStop(Device&, const Fields&) {
  return utils::Response("StopBluetoothDiscovery");
}
std::optional<utils::Response> handleRgbOn(Device&, const Fields&) { return utils::Response("RgbOn"); }
std::optional<utils::Response> handleRgbOff(Device&, const Fields&) { return utils::Response("RgbOff"); }
std::optional<utils::Response> handleCheckRssiAck(Device&, const Fields&) { return utils::Response("RSSI"); }
std::optional<utils::Response> handleBleProcedureComplete(Device&, const Fields&) {
  return std::nullopt;  // its whole effect is on the ledger: it frees the wire before routing
}
std::optional<utils::Response> doNothingToHideWarning(Device&, const Fields&) {
  return std::nullopt;
}

std::optional<utils::Response> handleTethrinVersion(Device& device, const Fields& fields) {
  // VER, major, minor, checksum.
  if (!hasFields(device, fields, 4)) return std::nullopt;
  device.SetFirmwareVersion(fields[1] + "." + fields[2]);
  utils::Response response("GetTethrin");
  response.With(TethrinInfoOf(device.Info()));
  return response;
}

std::optional<utils::Response> handleDiscoveredPeripheral(Device& device, const Fields& fields) {
  // DISCOVERED, serial, advertised service UUID, signal strength, checksum.
  if (!hasFields(device, fields, 5)) return std::nullopt;
  const std::optional<std::int8_t> rssi = signedByte(fields[3]);
  if (!rssi) {
    device.Log().always("[WARNING] short reply {{DISCOVERED}}: no signal strength");
    return std::nullopt;
  }
  utils::Response response("DiscoveredPeripheral");
  response.With(utils::FieldsPayload{
      {"serial", base::AsciiUpper(fields[1])},
      {"rssi", std::int64_t{*rssi}},
      {"device_type", std::string(ParseServiceUUID(fields[2]))},
  });
  return response;
}

std::optional<RssiReading> ParseRssiReply(Device& device, const Fields& fields) {
  // RSSI, handle, value, checksum.
  if (!hasFields(device, fields, 4)) return std::nullopt;
  const auto handle = utils::DecodeHex(fields[1]);
  const std::optional<std::int8_t> value = signedByte(fields[2]);
  // The handle must be exactly one byte, so "0a" passes and "0a01" is refused, while the value
  // needs at least one byte.
  if (!handle.ok() || handle->size() != 1 || !value) {
    device.Log().always("[WARNING] short reply {{RSSI}}: unreadable handle or value");
    return std::nullopt;
  }
  return RssiReading{handle->front(), *value};
}

void handleFirmwareError(Device& device, const Fields& fields) {
  const std::vector<std::string> queue = device.QueuedCommands();
  if (queue.empty()) return;
  base::Log& log = device.Log();
  const std::string code = fields.size() > 1 ? fields[1] : std::string();
  if (code.size() >= 4 && code.compare(code.size() - 4, 4, "0101") == 0) {
    log.always("Bad Error. Unplug the usb tethrin");
    return;
  }
  if (log.verbose()) {
    std::string text = fmt::format("[WARNING] uart error {}. \nresending [0]\n", base::goList(fields));
    for (std::size_t i = 0; i < queue.size(); ++i) text += fmt::format("\t[{}] {}\n", i, queue[i]);
    text += "\n";
    log.line(text);
  }
  // A garbled line may have been another link's: the first write may be answered as well.
  const bool garbled = fields.empty() || (fields[0] != "ERROR" && fields[0] != "Unrecognized Command");
  device.ResendCurrent(fields, garbled);
}

}  // namespace bridge::usbserial
