// The peripherals connected through the open tethrin: each one's characteristics
// (Characteristic), its record (BluetoothDevice), and the list of them (PeripheralRegistry).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "usbserial/device_type.h"

namespace bridge::usbserial {

// Characteristic: one characteristic of a connected peripheral as the tethrin lists it, its text
// forms on the serial line, its JSON form, and how a service list entry becomes one.
// GATT property bits the bridge looks at.
inline constexpr std::uint32_t kPropertyWrite = 0x08;
inline constexpr std::uint32_t kPropertyNotify = 0x10;
inline constexpr std::uint32_t kPropertyIndicate = 0x20;

struct Characteristic {
  std::uint8_t Handle = 0;       // "handle": the owning peripheral's connection handle
  std::uint32_t Index = 0;       // "index": the tethrin's number for it on that connection
  std::string Serial;            // the owning peripheral's serial, upper case; not serialised
  std::uint32_t Properties = 0;  // "properties": GATT property bits
  usbserial::UUID UUID{};        // "uuid"

  bool HasWriteProperty() const { return (Properties & kPropertyWrite) != 0; }
  bool IsNotifyOrIndicate() const { return (Properties & (kPropertyNotify | kPropertyIndicate)) != 0; }
  // The handle as two lower-case hex digits (10 is "0a").
  std::string HandleString() const;
  // The index in upper-case hex without leading zeros (30 is "1E").
  std::string IndexString() const;
};

// Builds a characteristic from the five text fields of a service list entry: handle (hex, low 8
// bits kept), index (hex), properties (hex, 32-bit), UUID (32 hex digits in canonical order; the
// all-zero UUID when it is not exactly 16 bytes) and serial (upper-cased). A number field that is
// not hex reads as 0; the entry's checksum, tested separately, rejects such entries.
Characteristic newCharacteristic(std::string_view handle, std::string_view index,
                                 std::string_view properties, std::string_view uuid,
                                 std::string_view serial);

// {"handle":..,"index":..,"properties":..,"uuid":".."}
void WriteCharacteristicJson(json::Writer& w, const Characteristic& c);

// BluetoothDevice: the record of one connected peripheral (type, handle, serial, signal strength,
// characteristics, firmware, battery, lumeno readings), shared between tasks, and its JSON form.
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
// registry. Like the registry, a record lives on the link's I/O thread: every task that reads or
// changes it runs there, one step at a time, so it carries no lock.
class BluetoothDevice {
 public:
  BluetoothDevice(std::uint8_t handle, std::string serial);
  BluetoothDevice(const BluetoothDevice&) = delete;
  BluetoothDevice& operator=(const BluetoothDevice&) = delete;

  // Fixed for the record's life, so they need no lock.
  std::uint8_t ConnectionHandle() const { return handle_; }
  const std::string& Serial() const { return serial_; }

  // The contents. A task that waits (co_await) between reading and writing them must read them
  // again afterwards: other tasks may have changed them meanwhile.
  BluetoothDeviceState& State() { return state_; }
  const BluetoothDeviceState& State() const { return state_; }
  // A copy of the contents.
  BluetoothDeviceState Snapshot() const { return state_; }

  // Shorthands for single fields.
  usbserial::DeviceType DeviceType() const;
  std::string FirmwareVersion() const;
  usbserial::LumenoInfo LumenoInfo() const;
  std::chrono::system_clock::time_point UpdatedAt() const;
  std::optional<Characteristic> getCharacteristicAt(std::uint32_t index) const;
  std::optional<Characteristic> getCharacteristic(const UUID& uuid) const;

  // The record's JSON object.
  void WriteJson(json::Writer& w) const { WriteBluetoothDevice(w, state_); }

 private:
  const std::uint8_t handle_;
  const std::string serial_;
  BluetoothDeviceState state_;
};

using BluetoothDevicePtr = std::shared_ptr<BluetoothDevice>;

// PeripheralRegistry: the list of peripherals connected through the open tethrin, shared by the
// reply tasks, the monitor and the command handlers, and the lookups over such lists.

// Records are shared: a record found by one task stays valid while another task removes it.
using BluetoothDevices = std::vector<std::shared_ptr<BluetoothDevice>>;

// Lookups over a list (a snapshot or the registry's own list).
// The first record whose serial equals `serial`, letter case ignored; null when none.
std::shared_ptr<BluetoothDevice> FindConnectedDevice(const BluetoothDevices& list,
                                                     std::string_view serial);
// The first record with this connection handle; null when none.
std::shared_ptr<BluetoothDevice> findConnectedDevice(const BluetoothDevices& list,
                                                     std::uint8_t handle);
// Removes the first record with this handle: the last record moves into its place and the list
// shrinks by one. Returns the list and the removed record (the list unchanged and null when no
// record has the handle).
std::pair<BluetoothDevices, std::shared_ptr<BluetoothDevice>> RemoveBluetoothDevice(
    BluetoothDevices list, std::uint8_t handle);

// The registry list. It belongs to the link's I/O thread (the reply handlers, the monitor and the
// command handlers all run there), so it carries no lock; another thread that needs it posts to
// that thread. A copy holds the same records (a copy of the list, not of the records' contents).
class PeripheralRegistry {
 public:
  // A copy of the records, in list order: a task may wait while it walks them.
  BluetoothDevices List() const { return devices_; }
  bool Empty() const { return devices_.empty(); }
  std::size_t Size() const { return devices_.size(); }

  // The list forms above, on the registry.
  std::shared_ptr<BluetoothDevice> FindConnectedDevice(std::string_view serial) const;
  std::shared_ptr<BluetoothDevice> findConnectedDevice(std::uint8_t handle) const;
  std::shared_ptr<BluetoothDevice> RemoveBluetoothDevice(std::uint8_t handle);

  // The record with this serial (letter case ignored) and this handle; when there is none, a new
  // record with this handle and the upper-cased serial is appended first, or replaces the record
  // of that serial on another handle. A record of another serial on the same handle is removed
  // first: the tethrin reuses a handle only for a new link. One step: two service lists for the
  // same serial never make two records, and no two records share a handle.
  std::shared_ptr<BluetoothDevice> FindOrAdd(std::uint8_t handle, std::string_view serial);

  // The records as a JSON array.
  void WriteJson(json::Writer& w) const;

 private:
  BluetoothDevices devices_;
};

}  // namespace bridge::usbserial
