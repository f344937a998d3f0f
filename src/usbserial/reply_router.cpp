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

OwedReplies OwedBy(const SerialCommand& c) {
  OwedReplies owed;
  owed.answer = c.IsResponseMatch;
  owed.acknowledgement = c.IsAcknowledgement;
  owed.release = c.IsRelease;
  owed.link = c.Link;
  return owed;
}

}  // namespace bridge::usbserial
