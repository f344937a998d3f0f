// BluetoothDevice: the record of one connected peripheral (type, handle, serial, signal strength,
// characteristics, firmware, battery, lumeno readings), shared between tasks, and its JSON form.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/mutex.h"
#include "usbserial/characteristic.h"
#include "usbserial/device_type.h"
#include "utils/payload.h"

namespace bridge::usbserial {

struct Battery {
  double Voltage = 0;            // "voltage", volts with three decimals
  int Level = 0;                 // "level", percent
  bool IsChargeComplete = false;  // "is_charging_complete"
  bool IsCharging = false;       // "is_charging"
};

struct LumenoInfo {
  bool IsCalibrated = false;                   // "is_calibrated"
  std::uint32_t ScanCount = 0;                 // "lifetime_scan_count", left out when 0
  std::uint32_t LastCalibrationScanCount = 0;  // "last_calibration_scan_count", left out when 0
  std::vector<double> CalibrationSenseValues;  // not serialised
  std::vector<double> LedCorrectionFactor;     // not serialised
};

// The contents of a record, in field order. A plain value: a snapshot or the state under update.
struct BluetoothDeviceState {
  std::chrono::system_clock::time_point UpdatedAt{};  // "updated_at"; zero until the first refresh
  usbserial::DeviceType DeviceType;                   // "device_type"
  std::uint8_t ConnectionHandle = 0;                  // "handle"
  std::string Serial;                                 // "serial", upper case
  std::int8_t RSSI = 0;                               // "rssi"
  std::vector<Characteristic> Characteristics;        // not serialised; in list order, repeats kept
  std::string FirmwareVersion;                        // "firmware_version"
  usbserial::Battery Battery;                         // "battery"
  usbserial::LumenoInfo LumenoInfo;                   // "lumeno", present for every type

  // The first characteristic with this index / UUID.
  std::optional<Characteristic> getCharacteristicAt(std::uint32_t index) const;
  std::optional<Characteristic> getCharacteristic(const UUID& uuid) const;
  bool HasCharacteristic(const UUID& uuid) const { return getCharacteristic(uuid).has_value(); }
};

// The JSON object of a record's contents, keys in field order.
void WriteBluetoothDevice(json::Writer& w, const BluetoothDeviceState& state);

// A connected peripheral. Records are held by shared_ptr (see BluetoothDevices): a record found by
// one task stays valid, and keeps its last contents, while another task removes it from the
// registry. Every read and change of the contents goes through the record's own lock, so a reader
// never sees a half-made change.
class BluetoothDevice {
 public:
  BluetoothDevice(std::uint8_t handle, std::string serial);
  BluetoothDevice(const BluetoothDevice&) = delete;
  BluetoothDevice& operator=(const BluetoothDevice&) = delete;

  // Fixed for the record's life, so they need no lock.
  std::uint8_t ConnectionHandle() const { return handle_; }
  const std::string& Serial() const { return serial_; }

  // A consistent copy of the contents.
  BluetoothDeviceState Snapshot() const;
  // Runs fn(state) under the record's lock and returns its result. fn must not block (no Write,
  // no other record's lock).
  template <class F>
  decltype(auto) Update(F&& fn) {
    base::MutexLock lock(mu_);
    return std::forward<F>(fn)(state_);
  }
  template <class F>
  decltype(auto) Read(F&& fn) const {
    base::MutexLock lock(mu_);
    return std::forward<F>(fn)(static_cast<const BluetoothDeviceState&>(state_));
  }

  // Shorthands for single fields, each read under the lock.
  usbserial::DeviceType DeviceType() const;
  std::string FirmwareVersion() const;
  usbserial::LumenoInfo LumenoInfo() const;
  std::chrono::system_clock::time_point UpdatedAt() const;
  std::optional<Characteristic> getCharacteristicAt(std::uint32_t index) const;
  std::optional<Characteristic> getCharacteristic(const UUID& uuid) const;

  // The record's JSON object, written from one snapshot.
  void WriteJson(json::Writer& w) const;

 private:
  const std::uint8_t handle_;
  const std::string serial_;
  mutable base::Mutex mu_;
  BluetoothDeviceState state_ GUARDED_BY(mu_);
};

using BluetoothDevicePtr = std::shared_ptr<BluetoothDevice>;

// A payload carrying a live record ("DeviceConnected"): encoded with its contents at the moment
// the message is written.
class BluetoothDevicePayload final : public utils::Payload {
 public:
  explicit BluetoothDevicePayload(BluetoothDevicePtr device) : Device(std::move(device)) {}
  void writeJson(json::Writer& w) const override;
  BluetoothDevicePtr Device;
};

}  // namespace bridge::usbserial
