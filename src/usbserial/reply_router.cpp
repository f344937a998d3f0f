// The reply routing table and the write-lock release table.
#include "usbserial/reply_router.h"

#include <array>

#include "usbserial/adapter_replies.h"
#include "usbserial/device.h"

namespace bridge::usbserial {

namespace {

void warnNoHandler(Device& device, const std::string& name) {
  device.Log().always("[WARNING]: no serial handler {{{}}}", name);
}

// Stands in for a handler of the peripheral layer until that layer registers its own.
std::optional<utils::Response> notYetHandled(Device& device, const Fields& fields) {
  warnNoHandler(device, fields.front());
  return std::nullopt;
}

}  // namespace

namespace {

followFunc now(routeFunc handler) {
  return [handler = std::move(handler)](Device& device, const Fields& fields) {
    return Routed{handler(device, fields), nullptr};
  };
}

}  // namespace

ReplyRouter::ReplyRouter() {
  const std::pair<const char*, routeFunc> handlers[] = {
      {"BLELISTDISCOVERY", notYetHandled},
      {"BLESTARTDISCOVERY", handleDiscoveryStart},
      {"BLESTOPDISCOVERY", handleDiscoveryStop},
      {"DISCOVERED", handleDiscoveredPeripheral},
      {"BLEDISCONNECT", notYetHandled},
      {"BLECONNECT", notYetHandled},
      {"BLELISTCHARS", notYetHandled},
      {"BLE CONNECTED", notYetHandled},
      {"VER", handleTethrinVersion},
      {"BLE_DATA", notYetHandled},
      {"BLE Procedure Complete", handleBleProcedureComplete},
      {"BLE DISCONNECTED", notYetHandled},
      {"BLECHECKCONNECTIONS", notYetHandled},
      {"BLECHARWRITE", notYetHandled},
      {"BLECHARREAD", doNothingToHideWarning},
      {"RSSI", notYetHandled},
      {"BLECHECKRSSI", handleCheckRssiAck},
      {"RGBON", handleRgbOn},
      {"RGBOFF", handleRgbOff},
  };
  for (const auto& [name, handler] : handlers) table_[name] = now(handler);
}

void ReplyRouter::Register(const std::string& name, routeFunc handler) {
  table_[name] = now(std::move(handler));
}

void ReplyRouter::RegisterWithFollowUp(const std::string& name, followFunc handler) {
  table_[name] = std::move(handler);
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
  static constexpr std::array<std::string_view, 10> releasing = {
      "BLESTARTDISCOVERY", "BLESTOPDISCOVERY",    "VER",          "BLE Procedure Complete",
      "BLE DISCONNECTED",  "BLECHECKCONNECTIONS", "BLELISTCHARS", "BLECHECKRSSI",
      "RGBON",             "RGBOFF"};
  for (std::string_view r : releasing) {
    if (r == name) return true;
  }
  return false;
}

namespace {

// "$BLECHARWRITE,01,..$" and "BLELISTCHARS,01,..$" name "BLECHARWRITE" and "BLELISTCHARS".
std::string_view commandName(std::string_view text) {
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  return text.substr(0, text.find_first_of(",$"));
}

}  // namespace

bool ReleasesCommand(std::string_view command_text, std::string_view name) {
  if (!ReleasesWire(name)) return false;
  const std::string_view command = commandName(command_text);
  if (ReleasesWire(command)) return name == command;
  static constexpr std::string_view kComplete = "BLE Procedure Complete";
  static constexpr std::string_view kDisconnected = "BLE DISCONNECTED";
  if (command == "BLECHARWRITE" || command == "BLECHARREAD") return name == kComplete;
  if (command == "BLEDISCONNECT") return name == kDisconnected;
  if (command == "BLECONNECT") return name == kComplete || name == kDisconnected;
  return true;
}

}  // namespace bridge::usbserial
