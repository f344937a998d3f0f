// Connect and disconnect commands, service lists, connection lists, disconnection reports, the
// signal-strength value, the keep-alive pass and CheckConnections.
#include "usbserial/connection.h"

#include <algorithm>
#include <cctype>
#include <span>

#include "base/text.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/adapter_replies.h"
#include "usbserial/characteristics_io.h"
#include "usbserial/device.h"
#include "usbserial/refresh.h"
#include "usbserial/serial_link.h"
#include "utils/checksum.h"
#include "utils/errors.h"

namespace bridge::usbserial {

namespace {

// A peripheral not refreshed for longer than this gets a keep-alive refresh.
constexpr std::chrono::seconds kKeepAliveAge{90};

// The fields of one service list entry: handle, index, properties, UUID, serial, checksum.
constexpr std::size_t kEntryFields = 6;
// The fields of one connection list entry: handle, state, checksum.
constexpr std::size_t kConnectionEntryFields = 3;

// A connection handle as written in replies (two hex digits).
std::optional<std::uint8_t> replyHandle(const std::string& text) {
  const std::optional<std::uint64_t> v = ParseHexNumber(text, 0xFF);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

utils::Response serviceDiscoveryFailed() {
  return utils::Response("DeviceConnected").WithError(utils::ErrServiceDiscovery);
}

// The repair after a service list entry with a bad checksum: have the tethrin list again. The
// listing that follows a connect was asked for by nobody: its repeat is a command of its own whose
// answer goes to the clients. A repeated listing goes out again as the command that asked for it.
void relist(Device& device, const Fields& fields, const Characteristic& bad) {
  if (fields[0] == "BLELISTDISCOVERY") {
    device.SubmitDetached(ListCharsCommand(bad.Handle), true);
    return;
  }
  device.ResendCurrent(fields);
}

// Removes the record with the reply's handle (field 1); the removed record or null.
BluetoothDevicePtr removeByHandleField(Device& device, const std::string& field) {
  const std::optional<std::uint8_t> handle = replyHandle(field);
  if (!handle) return nullptr;
  return device.Registry().RemoveBluetoothDevice(*handle);
}

}  // namespace

BluetoothDevicePtr FindConnectedDevice(SerialLink& link, std::string_view serial) {
  const std::shared_ptr<Device> device = link.ActiveDevice();
  if (!device) return nullptr;
  return device->Registry().FindConnectedDevice(serial);
}

namespace {

// A reply named `name` whose first field is the link `handle` (compared as a number, so "0A" and
// "0a" both match). Listings and disconnections of two links look alike but for the handle: a
// late one for one link must not complete the command for another.
ReplyTest namesHandle(std::string_view name, std::uint8_t handle) {
  return [name, handle](const Fields& f) {
    return f.size() >= 2 && f[0] == name && replyHandle(f[1]) == std::optional<std::uint8_t>(handle);
  };
}

bool sameSerial(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

SerialCommand Connect(std::string_view serial) {
  SerialCommand command;
  command.command = ConnectText(serial);
  command.IsResponseMatch = ReplyNamed("BLECONNECT");
  // The tethrin has done with a connect when the procedure completes, or when it reports the link
  // to this very peripheral ended (BLE DISCONNECTED names it by serial, in field 3): another
  // link's report says nothing about it.
  command.IsRelease = [serial = std::string(serial)](const Fields& f) {
    if (!f.empty() && f[0] == kProcedureComplete) return true;
    return f.size() >= 4 && f[0] == kDisconnected && sameSerial(f[3], serial);
  };
  return command;
}

SerialCommand DisconnectCommand(std::uint8_t handle) {
  SerialCommand command;
  command.command = DisconnectText(handle);
  command.IsResponseMatch = namesHandle("BLEDISCONNECT", handle);
  // Only the report for its own link ends a disconnect.
  command.IsRelease = namesHandle(kDisconnected, handle);
  command.Link = handle;
  return command;
}

SerialCommand ListCharsCommand(std::uint8_t handle) {
  SerialCommand command;
  command.command = ListCharsText(handle);
  command.IsResponseMatch = namesHandle("BLELISTCHARS", handle);
  command.Link = handle;
  return command;
}

asio::awaitable<base::Result<utils::Response>> Disconnect(SerialLink& link,
                                                          const BluetoothDevice& peripheral) {
  co_return co_await link.Write(DisconnectCommand(peripheral.ConnectionHandle()));
}

std::optional<utils::Response> handleConnectAck(Device&, const Fields&) { return utils::Response("Connect"); }

std::optional<utils::Response> handleConnectSuccess(Device& device, const Fields& fields) {
  base::Log& log = device.Log();
  if (log.verbose() && fields.size() > 3) {
    log.line(fmt::format("established connection to {}. waiting for service discovery\n",
                         base::ToUpper(fields[2])));
  }
  return std::nullopt;
}

Routed handleServiceDiscovery(Device& device, const Fields& fields) {
  if (fields.size() == 2) return {serviceDiscoveryFailed(), nullptr};
  base::Log& log = device.Log();
  BluetoothDevicePtr last;
  // An entry counts only when at least one field follows it (the tethrin closes the list with one).
  for (std::size_t i = 1; i + kEntryFields < fields.size(); i += kEntryFields) {
    const std::span<const std::string> entry(fields.data() + i, kEntryFields);
    const Characteristic c = newCharacteristic(entry[0], entry[1], entry[2], entry[3], entry[4]);
    if (!utils::ValidateCheckSum(entry.first(5), entry[5], &log)) {
      log.verboseLine("[PROCESSOR] invalid checksum {}", base::goList(entry));
      relist(device, fields, c);
      return {};
    }
    last = device.Registry().FindOrAdd(c.Handle, c.Serial);
    BluetoothDeviceState& s = last->State();
    if (std::optional<DeviceType> type = DeviceTypeOfCharacteristic(c.UUID)) s.DeviceType = *type;
    s.Characteristics.push_back(c);
  }
  // A list with fields but no complete entry names no peripheral to report.
  if (!last) return {serviceDiscoveryFailed(), nullptr};
  // The peripheral is reported with its state fresh: the refresh's round trips come first.
  return {std::nullopt, [device = device.shared_from_this(),
                        last]() -> asio::awaitable<std::optional<utils::Response>> {
            (void)co_await device->RefreshPeripheral(*last);
            utils::Response connected("DeviceConnected");
            connected.With(utils::BluetoothDevicePayload(last));
            co_return connected;
          }};
}

std::optional<utils::Response> handleConnectionState(Device& device, const Fields& fields) {
  base::Log& log = device.Log();
  std::vector<std::uint8_t> handles;
  for (std::size_t i = 1; i + 2 < fields.size(); i += kConnectionEntryFields) {
    const std::span<const std::string> entry(fields.data() + i, kConnectionEntryFields);
    const std::optional<std::uint8_t> handle = replyHandle(entry[0]);
    if (!handle || !utils::ValidateCheckSum(entry.first(2), entry[2], &log)) {
      log.always("[PROCESSOR] invalid check sum");
      // Asked again only while a check waits for the answer, so a garbled tethrin cannot keep
      // this going once the check has given up.
      if (device.WaitsFor(CheckConnectionsText())) device.ResendCurrent(fields);
      return std::nullopt;
    }
    handles.push_back(*handle);
  }
  std::vector<unsigned> numbers(handles.begin(), handles.end());
  log.always("{} {} {}", std::string(32, '*'), base::goList(numbers), std::string(30, '*'));
  utils::Response state("CheckConnectionState");
  state.With(utils::BytesPayload{std::move(handles)});
  return state;
}

std::optional<utils::Response> handleDisconnect(Device& device, const Fields& fields) {
  // Name, handle and the line checksum.
  if (!hasFields(device, fields, 3)) return std::nullopt;
  const BluetoothDevicePtr removed = removeByHandleField(device, fields[1]);
  utils::Response r("Disconnect");
  if (removed) r.With(utils::FieldsPayload{{"serial", removed->Serial()}});
  return r;
}

std::optional<utils::Response> handleBleDisconnected(Device& device, const Fields& fields) {
  // Name, handle, code, serial and the line checksum.
  if (!hasFields(device, fields, 5)) return std::nullopt;
  const std::string& code_text = fields[2];
  const std::optional<std::uint64_t> code = ParseHexNumber(code_text);
  (void)removeByHandleField(device, fields[1]);
  utils::Response r("DeviceDisconnected");
  r.With(utils::FieldsPayload{{"serial", base::ToUpper(fields[3])}, {"disconnect_code", code_text}});
  if (code == std::optional<std::uint64_t>(0x0202)) return r.WithError(utils::ErrConnectionAttemptTimedOut);
  device.Log().verboseLine("[DISCONNECTED] error code: {}", code_text);
  return r.WithError(utils::ErrConnectionLost);
}

std::optional<utils::Response> handleRssi(Device& device, const Fields& fields) {
  const std::optional<RssiReading> reading = ParseRssiReply(device, fields);
  if (!reading) return std::nullopt;
  if (const BluetoothDevicePtr p = device.Registry().findConnectedDevice(reading->Handle)) {
    p->State().RSSI = reading->RSSI;
  }
  return std::nullopt;
}

asio::awaitable<void> SendKeepAlives(SerialLink& link, std::shared_ptr<Device> device,
                                     std::chrono::system_clock::time_point now) {
  for (const BluetoothDevicePtr& p : device->Registry().List()) {
    if (now - p->UpdatedAt() <= kKeepAliveAge) continue;
    link.Log().verboseLine("[SERIAL] ----> keep_alive serial: {}", p->Serial());
    (void)co_await RefreshDeviceInfo(link, *p);
  }
}

void InstallKeepAlive(SerialLink& link) {
  if (!link.Options().keepAlive) return;
  link.SetKeepAlive([&link](std::shared_ptr<Device> device) {
    return SendKeepAlives(link, std::move(device), std::chrono::system_clock::now());
  });
}

// Re-finding the links the tethrin still holds.
asio::awaitable<base::Result<BluetoothDevices>> CheckConnections(SerialLink& link) {
  base::Result<utils::Response> checked = co_await link.Write(CheckConnectionsCommand());
  if (!checked.ok()) co_return checked.error();
  std::vector<std::uint8_t> handles;
  if (const auto* payload = std::get_if<utils::BytesPayload>(&checked->Payload)) handles = payload->bytes;
  // Each listing registers its peripheral and refreshes it; the "DeviceConnected" it makes is
  // claimed here, so clients hear of these links through the caller's own report.
  for (const std::uint8_t handle : handles) {
    link.Log().verboseLine("[SERVICE DISCOVERY] found existing connection {}", unsigned{handle});
    (void)co_await link.Write(ListCharsCommand(handle));
  }
  const std::shared_ptr<Device> device = link.ActiveDevice();
  if (!device) co_return BluetoothDevices{};
  co_return device->Registry().List();
}

}  // namespace bridge::usbserial
