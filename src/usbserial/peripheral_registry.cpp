// The peripheral records and their list.
#include "usbserial/peripheral_registry.h"

#include "base/text.h"
#include "usbserial/adapter_protocol.h"
#include "utils/checksum.h"

namespace bridge::usbserial {

// Characteristic text forms, JSON form and construction from a service list entry.
std::string Characteristic::HandleString() const { return utils::HandleText(Handle); }

std::string Characteristic::IndexString() const { return utils::HexUpper(Index); }

// Reports no failure: an unreadable field falls back to zero, so the result alone does not tell a
// malformed entry from one that really holds zeros.
Characteristic newCharacteristic(std::string_view handle, std::string_view index,
                                 std::string_view properties, std::string_view uuid,
                                 std::string_view serial) {
  Characteristic c;
  // The mask keeps the low byte, so a parsed 0x12A would become 0x2A.
  c.Handle = static_cast<std::uint8_t>(ParseHexNumber(handle).value_or(0) & 0xFFu);
  c.Index = static_cast<std::uint32_t>(ParseHexNumber(index, UINT32_MAX).value_or(0));
  c.Properties = static_cast<std::uint32_t>(ParseHexNumber(properties, UINT32_MAX).value_or(0));
  c.UUID = UUIDFromHex(uuid).value_or(UUID{});
  c.Serial = base::ToUpper(serial);
  return c;
}

void WriteCharacteristicJson(json::Writer& w, const Characteristic& c) {
  w.beginObject();
  w.key("handle");
  w.unsignedInteger(c.Handle);
  w.key("index");
  w.unsignedInteger(c.Index);
  w.key("properties");
  w.unsignedInteger(c.Properties);
  w.key("uuid");
  w.string(UUIDString(c.UUID));
  w.endObject();
}

// The peripheral record: lookups of its characteristics, its fields and its JSON form.
std::optional<Characteristic> BluetoothDeviceState::getCharacteristicAt(std::uint32_t index) const {
  for (const Characteristic& c : Characteristics) {
    // Repeated entries stay in the list, so the earliest one wins. The caller gets a copy, and
    // changing it leaves the record as it was.
    if (c.Index == index) return c;
  }
  return std::nullopt;
}

std::optional<Characteristic> BluetoothDeviceState::getCharacteristic(const UUID& uuid) const {
  for (const Characteristic& c : Characteristics) {
    if (c.UUID == uuid) return c;
  }
  return std::nullopt;
}

namespace {

void writeBattery(json::Writer& w, const Battery& b) {
  w.beginObject();
  w.key("voltage");
  w.number(b.Voltage);
  w.key("level");
  w.integer(b.Level);
  w.key("is_charging_complete");
  w.boolean(b.IsChargeComplete);
  w.key("is_charging");
  w.boolean(b.IsCharging);
  w.endObject();
}

void writeLumeno(json::Writer& w, const LumenoInfo& l) {
  w.beginObject();
  w.key("is_calibrated");
  w.boolean(l.IsCalibrated);
  // A missing key stands for a count of zero, whether zero was stored or the field was never
  // filled in.
  if (l.ScanCount != 0) {
    w.key("lifetime_scan_count");
    w.unsignedInteger(l.ScanCount);
  }
  if (l.LastCalibrationScanCount != 0) {
    w.key("last_calibration_scan_count");
    w.unsignedInteger(l.LastCalibrationScanCount);
  }
  w.endObject();
}

}  // namespace

void WriteBluetoothDevice(json::Writer& w, const BluetoothDeviceState& s) {
  w.beginObject();
  w.key("updated_at");
  w.time(s.UpdatedAt);
  w.key("device_type");
  w.string(s.DeviceType);
  w.key("handle");
  w.unsignedInteger(s.ConnectionHandle);
  w.key("serial");
  w.string(s.Serial);
  w.key("rssi");
  w.integer(s.RSSI);
  w.key("firmware_version");
  w.string(s.FirmwareVersion);
  w.key("battery");
  // The nested writers emit only a value, so the key has to be written directly before each call.
  writeBattery(w, s.Battery);
  w.key("lumeno");
  writeLumeno(w, s.LumenoInfo);
  w.endObject();
}

BluetoothDevice::BluetoothDevice(std::uint8_t handle, std::string serial)
    : handle_(handle), serial_(std::move(serial)) {
  // The JSON form reads the handle and serial from the state, while the registry lookups read the
  // fixed members. Both are filled here with the same values, and code that writes through State()
  // must keep them equal.
  state_.ConnectionHandle = handle_;
  // Copies from the member because the parameter of the constructor has already been moved from.
  state_.Serial = serial_;
}

// The return type stands before the class qualifier, so it is looked up in the namespace and names
// the type. Inside the class the method of the same name hides it, which is why the header writes
// usbserial:: there.
DeviceType BluetoothDevice::DeviceType() const { return state_.DeviceType; }

std::string BluetoothDevice::FirmwareVersion() const { return state_.FirmwareVersion; }

// Copies the readings with both vectors, so the result may be kept across a co_await but does not
// follow later updates.
LumenoInfo BluetoothDevice::LumenoInfo() const { return state_.LumenoInfo; }

std::chrono::system_clock::time_point BluetoothDevice::UpdatedAt() const { return state_.UpdatedAt; }

std::optional<Characteristic> BluetoothDevice::getCharacteristicAt(std::uint32_t index) const {
  return state_.getCharacteristicAt(index);
}

std::optional<Characteristic> BluetoothDevice::getCharacteristic(const UUID& uuid) const {
  return state_.getCharacteristic(uuid);
}

// The registry list, the lookups over peripheral lists and the registry's JSON form.
std::shared_ptr<BluetoothDevice> FindConnectedDevice(const BluetoothDevices& list,
                                                     std::string_view serial) {
  // Both sides are upper-cased before comparing, so "ab12" finds a record stored as "AB12".
  const std::string wanted = base::ToUpper(serial);
  for (const auto& d : list) {
    if (d && base::ToUpper(d->Serial()) == wanted) return d;
  }
  return nullptr;
}

std::shared_ptr<BluetoothDevice> findConnectedDevice(const BluetoothDevices& list,
                                                     std::uint8_t handle) {
  for (const auto& d : list) {
    // Null entries are skipped here as in the serial lookup, so a list with gaps can be searched.
    if (d && d->ConnectionHandle() == handle) return d;
  }
  return nullptr;
}

std::pair<BluetoothDevices, std::shared_ptr<BluetoothDevice>> RemoveBluetoothDevice(
    BluetoothDevices list, std::uint8_t handle) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] && list[i]->ConnectionHandle() == handle) {
      // Takes a share of the record before its slot is overwritten; otherwise the list could drop
      // the last owner.
      std::shared_ptr<BluetoothDevice> removed = list[i];
      // Filling the gap from the end avoids shifting but changes the order: removing A from [A, B,
      // C] leaves [C, B]. When the match is the last record, it is assigned to itself and then
      // popped.
      list[i] = list.back();
      list.pop_back();
      return {std::move(list), std::move(removed)};
    }
  }
  return {std::move(list), nullptr};
}

std::shared_ptr<BluetoothDevice> PeripheralRegistry::FindConnectedDevice(
    std::string_view serial) const {
  // The qualifier is needed because the unqualified name would find this one-argument member
  // instead of the list function.
  return usbserial::FindConnectedDevice(devices_, serial);
}

std::shared_ptr<BluetoothDevice> PeripheralRegistry::findConnectedDevice(std::uint8_t handle) const {
  return usbserial::findConnectedDevice(devices_, handle);
}

std::shared_ptr<BluetoothDevice> PeripheralRegistry::RemoveBluetoothDevice(std::uint8_t handle) {
  auto [list, removed] = usbserial::RemoveBluetoothDevice(std::move(devices_), handle);
  // The list was moved out for the call, so it must be put back even when no record matched;
  // without this the registry would lose its records.
  devices_ = std::move(list);
  return removed;
}

std::shared_ptr<BluetoothDevice> PeripheralRegistry::FindOrAdd(std::uint8_t handle,
                                                               std::string_view serial) {
  auto fresh = std::make_shared<BluetoothDevice>(handle, base::ToUpper(serial));
  // The tethrin gives a handle to a new link only once the old link on it is gone, whether or not
  // its disconnection report reached us: a record of another serial on this handle is stale.
  std::erase_if(devices_, [&](const BluetoothDevicePtr& d) {
    return d && d->ConnectionHandle() == handle && base::ToUpper(d->Serial()) != fresh->Serial();
  });
  for (auto& d : devices_) {
    if (!d || base::ToUpper(d->Serial()) != fresh->Serial()) continue;
    if (d->ConnectionHandle() == handle) return d;
    // The serial is back on another link: the old record (its handle, its listed
    // characteristics) belongs to a link that is gone.
    d = fresh;
    return d;
  }
  devices_.push_back(fresh);
  return fresh;
}

void PeripheralRegistry::WriteJson(json::Writer& w) const {
  w.beginArray();
  for (const auto& d : devices_) {
    // Null entries are left out rather than written as null, so the array can be shorter than
    // Size(). An empty registry gives an empty array.
    if (d) d->WriteJson(w);
  }
  w.endArray();
}

}  // namespace bridge::usbserial
