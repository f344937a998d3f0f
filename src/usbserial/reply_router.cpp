// The reply table and the router over it.
#include "usbserial/reply_router.h"

#include <algorithm>
#include <cctype>

#include "usbserial/adapter_replies.h"
#include "usbserial/characteristics_io.h"
#include "usbserial/connection.h"
#include "usbserial/device.h"

namespace bridge::usbserial {

namespace {

// A handler whose answer needs no round trips of its own.
template <std::optional<utils::Response> (*Handle)(Device&, const Fields&)>
Routed now(Device& device, const Fields& fields) {
  return {Handle(device, fields), nullptr};
}

using enum LineChecksum;

// Every reply the tethrin sends. The error replies have no handler: the pipeline resends or fails
// the command on the wire for them (handleFirmwareError).
constexpr ReplyKind kReplies[] = {
    // name                     releases  checksum  handler
    {"BLELISTDISCOVERY",        false,    PerEntry, handleServiceDiscovery},
    {"BLESTARTDISCOVERY",       true,     Whole,    now<handleDiscoveryStart>},
    {"BLESTOPDISCOVERY",        true,     Whole,    now<handleDiscoveryStop>},
    {"DISCOVERED",              false,    Whole,    now<handleDiscoveredPeripheral>},
    {"BLEDISCONNECT",           false,    Whole,    now<handleDisconnect>},
    {"BLECONNECT",              false,    Whole,    now<handleConnectAck>},
    {"BLELISTCHARS",            true,     PerEntry, handleServiceDiscovery},
    {"BLE CONNECTED",           false,    Whole,    now<handleConnectSuccess>},
    {"VER",                     true,     Whole,    now<handleTethrinVersion>},
    {"BLE_DATA",                false,    Whole,    now<handleBluetoothData>},
    {"BLE Procedure Complete",  true,     Whole,    now<handleBleProcedureComplete>},
    {"BLE DISCONNECTED",        true,     Whole,    now<handleBleDisconnected>},
    {"BLECHECKCONNECTIONS",     true,     PerEntry, now<handleConnectionState>},
    {"BLECHARWRITE",            false,    Whole,    now<handleBleWriteCharacteristic>},
    {"BLECHARREAD",             false,    Whole,    now<doNothingToHideWarning>},
    {"RSSI",                    false,    Whole,    now<handleRssi>},
    {"BLECHECKRSSI",            true,     Whole,    now<handleCheckRssiAck>},
    {"RGBON",                   true,     Whole,    now<handleRgbOn>},
    {"RGBOFF",                  true,     Whole,    now<handleRgbOff>},
    {"ERROR",                   false,    None,     nullptr},
    {"Unrecognized Command",    false,    None,     nullptr},
};

void warnNoHandler(Device& device, const std::string& name) {
  device.Log().always("[WARNING]: no serial handler {{{}}}", name);
}

}  // namespace

const ReplyKind* FindReplyKind(std::string_view name) {
  for (const ReplyKind& kind : kReplies) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

ReplyRouter::ReplyRouter() {
  for (const ReplyKind& kind : kReplies) {
    if (kind.handler != nullptr) table_.emplace(std::string(kind.name), kind.handler);
  }
}

void ReplyRouter::Register(const std::string& name, routeFunc handler) {
  table_[name] = [handler = std::move(handler)](Device& device, const Fields& fields) {
    return Routed{handler(device, fields), nullptr};
  };
}

Routed ReplyRouter::route(Device& device, const Fields& fields) const {
  if (fields.empty()) return {};
  const auto it = table_.find(fields.front());
  if (it == table_.end() || !it->second) {
    warnNoHandler(device, fields.front());
    return {};
  }
  return it->second(device, fields);
}

bool ReleasesWire(std::string_view name) {
  const ReplyKind* kind = FindReplyKind(name);
  return kind != nullptr && kind->releasesWire;
}

LineChecksum LineChecksumOf(std::string_view name) {
  const ReplyKind* kind = FindReplyKind(name);
  return kind != nullptr ? kind->checksum : LineChecksum::Whole;
}

namespace {

// "$BLECHARWRITE,01,..$" and "BLELISTCHARS,01,..$" name "BLECHARWRITE" and "BLELISTCHARS".
std::string_view commandName(std::string_view text) {
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  return text.substr(0, text.find_first_of(",$"));
}

}  // namespace

bool EndedByItsAnswer(std::string_view command_text) {
  return ReleasesWire(commandName(command_text));
}

std::optional<std::uint8_t> CommandLink(std::string_view command_text) {
  const std::string_view command = commandName(command_text);
  if (command != "BLECHARWRITE" && command != "BLECHARREAD" && command != "BLEDISCONNECT" &&
      command != "BLELISTCHARS" && command != "BLECHECKRSSI") {
    return std::nullopt;
  }
  std::string_view rest = command_text.substr(command_text.find(',') + 1);
  rest = rest.substr(0, rest.find_first_of(",$"));
  const std::optional<std::uint64_t> handle = ParseHexNumber(rest, 0xFF);
  if (!handle) return std::nullopt;
  return static_cast<std::uint8_t>(*handle);
}

OwedReplies OwedBy(const SerialCommand& c) {
  OwedReplies owed;
  owed.answer = c.IsResponseMatch;
  owed.acknowledgement = c.IsAcknowledgement;
  if (!EndedByItsAnswer(c.command)) {
    owed.release = [text = c.command](const Fields& f) { return ReleasesCommand(text, f); };
  }
  owed.link = CommandLink(c.command);
  return owed;
}

std::vector<Fields> ReplySkeletons(std::string_view command_text) {
  const std::string name(commandName(command_text));
  // The fields after the name, up to the checksum or the closing "$": a handle, an index, a serial.
  std::vector<std::string> args;
  const std::size_t start = (command_text.starts_with('$') ? 1 : 0) + name.size();
  std::string_view rest = command_text.substr(std::min(start, command_text.size()));
  while (!rest.empty() && rest.front() == ',') {
    rest.remove_prefix(1);
    const std::size_t end = rest.find_first_of(",$");
    args.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  const auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
  const Fields complete = {"BLE Procedure Complete"};
  if (name == "BLECHARWRITE" || name == "BLECHARREAD") {
    // Whether a write is answered by a notification depends on the characteristic, which the
    // text does not say: both forms count.
    return {{name, arg(0), arg(1)}, {"BLE_DATA", arg(0), arg(1)}, complete};
  }
  if (name == "BLEDISCONNECT") return {{name, arg(0)}, {"BLE DISCONNECTED", arg(0)}};
  if (name == "BLECONNECT") return {{name}, complete, {"BLE DISCONNECTED", "", "", arg(0)}};
  if (name == "BLELISTCHARS" || name == "BLECHECKRSSI") return {{name, arg(0)}};
  return {{name}};
}

bool ReleasesCommand(std::string_view command_text, const Fields& reply) {
  if (reply.empty() || !ReleasesWire(reply[0])) return false;
  const std::string_view name = reply[0];
  const std::string_view command = commandName(command_text);
  if (ReleasesWire(command)) return name == command;
  static constexpr std::string_view kComplete = "BLE Procedure Complete";
  static constexpr std::string_view kDisconnected = "BLE DISCONNECTED";
  if (command == "BLECHARWRITE" || command == "BLECHARREAD") return name == kComplete;
  if (command == "BLEDISCONNECT") {
    // BLE DISCONNECTED, handle, code, serial: only the report for this link ends it.
    return name == kDisconnected && reply.size() >= 2 &&
           ParseHexNumber(reply[1], 0xFF) == CommandLink(command_text);
  }
  if (command == "BLECONNECT") {
    if (name == kComplete) return true;
    if (name != kDisconnected || reply.size() < 4) return false;
    // The connect names its peripheral by serial; so does the report, in field 3.
    std::string_view serial = command_text.substr(command_text.find(',') + 1);
    serial = serial.substr(0, serial.find_first_of(",$"));
    const std::string& reported = reply[3];
    return serial.size() == reported.size() &&
           std::equal(serial.begin(), serial.end(), reported.begin(), [](char a, char b) {
             return std::toupper(static_cast<unsigned char>(a)) ==
                    std::toupper(static_cast<unsigned char>(b));
           });
  }
  return true;
}

}  // namespace bridge::usbserial
