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
  // The null `later` tells the caller that no follow-up task is needed.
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

// A linear scan over a constant table. The returned pointer refers to static storage, so callers
// may keep it.
const ReplyKind* FindReplyKind(std::string_view name) {
  for (const ReplyKind& kind : kReplies) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

std::span<const ReplyKind> ReplyKinds() { return kReplies; }

void ReplyRouter::Register(const std::string& name, routeFunc handler) {
  auto stand_in = std::make_unique<StandIn>();
  stand_in->name = name;
  const ReplyKind* row = FindReplyKind(name);
  stand_in->kind = row != nullptr ? *row : ReplyKind{{}, false, LineChecksum::Whole, nullptr};
  stand_in->kind.name = stand_in->name;
  stand_in->handler = std::move(handler);
  stand_ins_[name] = std::move(stand_in);
}

const ReplyKind* ReplyRouter::Find(std::string_view name) const {
  if (!stand_ins_.empty()) {
    if (const auto it = stand_ins_.find(name); it != stand_ins_.end()) return &it->second->kind;
  }
  return FindReplyKind(name);
}

Routed ReplyRouter::route(Device& device, const ReplyKind* kind, const Fields& fields) const {
  if (fields.empty()) return {};
  if (kind != nullptr && !stand_ins_.empty()) {
    // A stand-in's row is its own (a test's): it runs the stand-in's handler.
    for (const auto& [name, stand_in] : stand_ins_) {
      if (kind == &stand_in->kind) return Routed{stand_in->handler(device, fields), nullptr};
    }
  }
  if (kind == nullptr || kind->handler == nullptr) {
    warnNoHandler(device, fields.front());
    return {};
  }
  return kind->handler(device, fields);
}

OwedReplies OwedBy(const SerialCommand& c) {
  OwedReplies owed;
  owed.answer = c.IsResponseMatch;
  owed.acknowledgement = c.IsAcknowledgement;
  owed.release = c.IsRelease;
  owed.link = c.Link;
  return owed;
}

namespace {

// The command's name: its text up to the first field or the closing "$".
std::string_view commandName(std::string_view text) {
  // Only one leading '$' is dropped; without that, the search below would stop at position 0 and
  // give an empty name.
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  // With no ',' or '$' left, find_first_of gives npos and substr keeps the whole text.
  return text.substr(0, text.find_first_of(",$"));
}

}  // namespace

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

}  // namespace bridge::usbserial
