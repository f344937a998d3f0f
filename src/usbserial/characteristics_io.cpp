// Characteristic reads and writes, incoming peripheral data and write acknowledgements.
#include "usbserial/characteristics_io.h"

#include "base/text.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/adapter_replies.h"
#include "usbserial/device.h"
#include "usbserial/refresh.h"
#include "usbserial/serial_link.h"
#include "utils/checksum.h"
#include "utils/errors.h"

namespace bridge::usbserial {

void WriteJson(json::Writer& w, const WriteResponse& ack) {
  w.beginObject();
  w.key("serial");
  w.string(ack.Serial);
  w.key("characteristic");
  WriteCharacteristicJson(w, ack.Characteristic);
  w.key("data");
  w.bytes(ack.Data);
  w.endObject();
}

namespace {

// The characteristic `uuid` of a peripheral found on the active tethrin.
base::Result<Characteristic> listed(const BluetoothDevice& peripheral, const UUID& uuid) {
  std::optional<Characteristic> c = peripheral.getCharacteristic(uuid);
  if (!c) return utils::ErrCharacteristingMissing;
  return *c;
}

// Steps shared by reads and writes: a tethrin, a registered peripheral, a listed characteristic.
base::Result<Characteristic> findTarget(SerialLink& link, std::string_view serial, const UUID& uuid) {
  const std::shared_ptr<Device> device = link.ActiveDevice();
  if (!device) return utils::SerialPortClosed;
  const BluetoothDevicePtr peripheral = device->Registry().FindConnectedDevice(serial);
  if (!peripheral) return utils::ErrBluetoothDeviceNotConnected;
  return listed(*peripheral, uuid);
}

asio::awaitable<base::Result<utils::Response>> writeTo(SerialLink& link, const Characteristic& c,
                                                       const std::vector<std::uint8_t>& data,
                                                       std::optional<utils::LedColor> led) {
  if (!c.HasWriteProperty()) {
    link.Log().always("[WARNING] writing to non-writable characteristic prop: {} uuid: {}",
                      c.Properties, UUIDString(c.UUID));
  }
  SerialCommand command = CharacteristicWriteCommand(c, data);
  command.LedColor = led.has_value();
  co_return co_await link.Write(std::move(command));
}

bool indexMatches(const std::string& field, const Characteristic& c) {
  return base::ToUpper(field) == c.IndexString();
}

// A reply named `name` about the characteristic `c`. The handle is compared as a number, so "0A"
// and "0a" both match.
bool namesCharacteristic(const Fields& f, std::string_view name, const Characteristic& c) {
  return f.size() >= 3 && f[0] == name && indexMatches(f[2], c) &&
         ParseHexNumber(f[1], 0xFF) == std::optional<std::uint64_t>(c.Handle);
}

}  // namespace

SerialCommand CharacteristicWriteCommand(const Characteristic& c,
                                         const std::vector<std::uint8_t>& data) {
  SerialCommand command;
  command.command = CharWriteText(c.Handle, c.Index, data);
  // The handle is compared as a number here, so "0A" and "0a" both complete a write.
  command.IsResponseMatch = [c, name = c.IsNotifyOrIndicate() ? "BLE_DATA" : "BLECHARWRITE"](
                                const Fields& f) { return namesCharacteristic(f, name, c); };
  // The notification of a notify characteristic counts only after the acknowledgement of this
  // write: a late notification of an earlier, timed-out write must not complete it.
  command.IsAcknowledgement = [c](const Fields& f) { return namesCharacteristic(f, "BLECHARWRITE", c); };
  command.IsRelease = ReplyNamed(std::string(kProcedureComplete));
  command.Link = c.Handle;
  return command;
}

SerialCommand CharacteristicReadCommand(const Characteristic& c) {
  SerialCommand command;
  command.command = CharReadText(c.Handle, c.Index);
  // The handle must match as text, exactly as the read wrote it.
  command.IsResponseMatch = [c, handle = c.HandleString()](const Fields& f) {
    return f.size() >= 3 && f[0] == "BLE_DATA" && indexMatches(f[2], c) && f[1] == handle;
  };
  command.IsAcknowledgement = [c](const Fields& f) { return namesCharacteristic(f, "BLECHARREAD", c); };
  command.IsRelease = ReplyNamed(std::string(kProcedureComplete));
  command.Link = c.Handle;
  return command;
}

asio::awaitable<base::Result<utils::Response>> WriteCharacteristic(SerialLink& link, std::string serial,
                                                  UUID uuid, std::vector<std::uint8_t> data,
                                                  std::optional<utils::LedColor> led) {
  base::Result<Characteristic> target = findTarget(link, serial, uuid);
  if (!target.ok()) co_return target.error();
  co_return co_await writeTo(link, *target, data, led);
}

asio::awaitable<base::Result<utils::Response>> WriteCharacteristic(SerialLink& link,
                                                  const BluetoothDevice& peripheral, UUID uuid,
                                                  std::vector<std::uint8_t> data,
                                                  std::optional<utils::LedColor> led) {
  if (!link.ActiveDevice()) co_return utils::SerialPortClosed;
  base::Result<Characteristic> target = listed(peripheral, uuid);
  if (!target.ok()) co_return target.error();
  co_return co_await writeTo(link, *target, data, led);
}

asio::awaitable<base::Result<utils::Response>> ReadCharacteristic(SerialLink& link, std::string serial,
                                                 UUID uuid) {
  base::Result<Characteristic> target = findTarget(link, serial, uuid);
  if (!target.ok()) co_return target.error();
  co_return co_await link.Write(CharacteristicReadCommand(*target));
}

namespace {

utils::Response bluetoothData() { return utils::Response("BluetoothData"); }

// The value of a "BLE_DATA" reply: the data bytes from the offset on (none past the end).
std::vector<std::uint8_t> valueFrom(const std::string& offset_text, const std::string& data_text) {
  const std::vector<std::uint8_t> data = utils::DecodeHexPrefix(data_text);
  const std::uint64_t offset = ParseDecimalNumber(offset_text).value_or(0);
  if (offset >= data.size()) return {};
  return {data.begin() + static_cast<std::ptrdiff_t>(offset), data.end()};
}

utils::Response decode(Device& device, BluetoothDevice& peripheral, const Characteristic& c,
                       std::span<const std::uint8_t> value) {
  if (c.UUID == ButtonChar) {
    utils::Response r("ButtonDidPress");
    r.With(utils::FieldsPayload{{"serial", c.Serial}});
    return r;
  }
  if (c.UUID == CalibrationSenseValuesChar) {
    onLumenoCalibrationSenseValues(peripheral, value);
  } else if (c.UUID == LumenoScanCounts) {
    onLumenoScanCounts(peripheral, value);
  } else if (c.UUID == StatusCharginChar) {
    onStatusCharging(peripheral, value);
  } else if (c.UUID == BatteryChar) {
    onBattery(peripheral, value);
  } else if (c.UUID == FirmwareVersionChar) {
    onFirwmareVersion(peripheral, value);
  } else if (c.UUID == SpectralScanChar) {
    return onSpectralColorScan(peripheral, value);
  } else {
    device.Log().always("no handler for bluetooth data char: {}", UUIDString(c.UUID));
  }
  return bluetoothData();
}

}  // namespace

std::optional<utils::Response> handleBluetoothData(Device& device, const Fields& fields) {
  // Name, six data fields and the line checksum.
  if (!hasFields(device, fields, 8)) return std::nullopt;
  const std::optional<std::uint64_t> handle = ParseHexNumber(fields[1], 0xFF);
  const BluetoothDevicePtr peripheral =
      handle ? device.Registry().findConnectedDevice(static_cast<std::uint8_t>(*handle)) : nullptr;
  if (!peripheral) {
    device.Log().always("[WARNING] ignoring ble event. occuring before service discovery");
    return std::nullopt;
  }
  const std::optional<std::uint64_t> index = ParseHexNumber(fields[2], UINT32_MAX);
  const std::optional<Characteristic> c =
      index ? peripheral->getCharacteristicAt(static_cast<std::uint32_t>(*index)) : std::nullopt;
  if (!c) return bluetoothData().WithError(utils::ErrCharacteristingMissing);
  const std::vector<std::uint8_t> value = valueFrom(fields[4], fields[6]);
  return decode(device, *peripheral, *c, value);
}

std::optional<utils::Response> handleBleWriteCharacteristic(Device& device, const Fields& fields) {
  // Name, handle, index and the line checksum.
  if (!hasFields(device, fields, 4)) return std::nullopt;
  // Handles are written as two hex digits in every reply; reading them as hex keeps handles from
  // 0a upwards pointing at the right peripheral.
  const std::optional<std::uint64_t> handle = ParseHexNumber(fields[1], 0xFF);
  const std::optional<std::uint64_t> index = ParseHexNumber(fields[2], UINT32_MAX);
  const BluetoothDevicePtr peripheral =
      handle ? device.Registry().findConnectedDevice(static_cast<std::uint8_t>(*handle)) : nullptr;
  const std::optional<Characteristic> c =
      peripheral && index ? peripheral->getCharacteristicAt(static_cast<std::uint32_t>(*index))
                          : std::nullopt;
  if (!c) {
    // Nothing to acknowledge to: no write of ours can be waiting for this peripheral's index.
    device.Log().always("[WARNING] write acknowledgement for unknown characteristic {} {}",
                               fields[1], fields[2]);
    return std::nullopt;
  }
  if (c->IsNotifyOrIndicate()) return std::nullopt;
  // The data fields run from field 3 up to the line checksum, which is not part of the data.
  std::vector<std::uint8_t> data;
  for (std::size_t i = 3; i + 1 < fields.size(); ++i) {
    const std::vector<std::uint8_t> bytes = utils::DecodeHexPrefix(fields[i]);
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  utils::Response r("BleWriteAck");
  r.With(std::make_shared<const WriteResponse>(WriteResponse{peripheral->Serial(), *c, std::move(data)}));
  return r;
}

}  // namespace bridge::usbserial
