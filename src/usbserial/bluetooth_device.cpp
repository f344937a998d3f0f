// The peripheral record: lookups of its characteristics, locked access and its JSON form.
#include "usbserial/bluetooth_device.h"

namespace bridge::usbserial {

// Scans the list in order and returns a copy of the match, so the result stays usable after the
// record's lock is released. No match gives nullopt.
std::optional<Characteristic> BluetoothDeviceState::getCharacteristicAt(std::uint32_t index) const {
  for (const Characteristic& c : Characteristics) {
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

// All four keys are written even at their defaults, so a record whose battery has not been read
// yet shows zeros and false rather than missing keys.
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
  // Zero is also the default, so a missing key covers both a count of zero and one that was not
  // read yet.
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

// Takes no lock itself: pass a snapshot or a private copy, as WriteJson does, not state that
// another task may change.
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
  writeBattery(w, s.Battery);
  w.key("lumeno");
  writeLumeno(w, s.LumenoInfo);
  w.endObject();
}

BluetoothDevice::BluetoothDevice(std::uint8_t handle, std::string serial)
    : handle_(handle), serial_(std::move(serial)) {
  state_.ConnectionHandle = handle_;
  // Copied from the member, because the parameter was already moved from in the initialiser list.
  state_.Serial = serial_;
}

// Copies the whole state under the lock, including the characteristic list and the calibration
// vectors; the single-field getters below copy far less.
BluetoothDeviceState BluetoothDevice::Snapshot() const {
  base::MutexLock lock(mu_);
  return state_;
}

DeviceType BluetoothDevice::DeviceType() const {
  return Read([](const BluetoothDeviceState& s) { return s.DeviceType; });
}

// The lambda returns by value, so the string is copied while Read still holds the lock. A returned
// reference would let the caller read it unlocked.
std::string BluetoothDevice::FirmwareVersion() const {
  return Read([](const BluetoothDeviceState& s) { return s.FirmwareVersion; });
}

LumenoInfo BluetoothDevice::LumenoInfo() const {
  return Read([](const BluetoothDeviceState& s) { return s.LumenoInfo; });
}

std::chrono::system_clock::time_point BluetoothDevice::UpdatedAt() const {
  return Read([](const BluetoothDeviceState& s) { return s.UpdatedAt; });
}

// Calls the lookup of the state, which does no locking, so the lock is taken just once, by Read.
// Capturing by reference is fine because Read runs the lambda before it returns.
std::optional<Characteristic> BluetoothDevice::getCharacteristicAt(std::uint32_t index) const {
  return Read([&](const BluetoothDeviceState& s) { return s.getCharacteristicAt(index); });
}

std::optional<Characteristic> BluetoothDevice::getCharacteristic(const UUID& uuid) const {
  return Read([&](const BluetoothDeviceState& s) { return s.getCharacteristic(uuid); });
}

void BluetoothDevice::WriteJson(json::Writer& w) const {
  // Only the serialised fields are copied, so encoding never holds the lock while writing.
  BluetoothDeviceState copy = Read([](const BluetoothDeviceState& s) {
    // The characteristic list and calibration vectors stay empty here. A field added to
    // WriteBluetoothDevice must be copied here too, or it is written with its default value.
    BluetoothDeviceState out;
    out.UpdatedAt = s.UpdatedAt;
    out.DeviceType = s.DeviceType;
    out.ConnectionHandle = s.ConnectionHandle;
    out.Serial = s.Serial;
    out.RSSI = s.RSSI;
    out.FirmwareVersion = s.FirmwareVersion;
    out.Battery = s.Battery;
    out.LumenoInfo.IsCalibrated = s.LumenoInfo.IsCalibrated;
    out.LumenoInfo.ScanCount = s.LumenoInfo.ScanCount;
    out.LumenoInfo.LastCalibrationScanCount = s.LumenoInfo.LastCalibrationScanCount;
    return out;
  });
  WriteBluetoothDevice(w, copy);
}

// An empty pointer is encoded as JSON null, so the payload still produces one complete value.
void BluetoothDevicePayload::writeJson(json::Writer& w) const {
  if (Device) {
    Device->WriteJson(w);
  } else {
    w.null();
  }
}

}  // namespace bridge::usbserial
