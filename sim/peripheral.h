// A simulated BLE peripheral behind the tethrin: its type, serial, signal strength, GATT table and
// the values its characteristics hold, answering reads and writes as the real firmware does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bridge::sim {

class LiveSensor;

enum class PeripheralKind { Chromell, Lumeno, Calorin };

// "chromell", "lumeno", "calorin".
std::string_view KindName(PeripheralKind kind);
std::optional<PeripheralKind> ParseKind(std::string_view name);

// GATT property bits as the tethrin reports them.
inline constexpr std::uint8_t kPropRead = 0x02;
inline constexpr std::uint8_t kPropWrite = 0x08;
inline constexpr std::uint8_t kPropNotify = 0x10;

struct SimCharacteristic {
  std::uint8_t index = 0;       // the tethrin's number for it on a link
  std::uint8_t properties = 0;  // kProp* bits
  std::string_view uuid;        // 32 hex digits, canonical order (see uuids.h)
};

// The byte a host writes to the scan characteristic to take a measurement.
inline constexpr std::uint8_t kScanTrigger = 0x20;

// Produces the sense values of the next scan. The later colour-sample model plugs in here.
using SenseSource = std::function<std::vector<double>()>;

// Encodings of the peripheral's 16-bit values, most significant byte first: sense values as
// round(v * 65535), stored calibration values as round((v - 0.2) * 65535), both clamped to 16 bits.
std::vector<std::uint8_t> EncodeSenseValues(std::span<const double> values);
std::vector<std::uint8_t> EncodeCalibrationValues(std::span<const double> values);

// Not thread-safe: the Tethrin that owns it serialises every call.
class Peripheral {
 public:
  // REQUIRES: serial is 12 hexadecimal digits (it is upper-cased).
  Peripheral(PeripheralKind kind, std::string serial, std::int8_t rssi = -59);

  PeripheralKind kind() const { return kind_; }
  const std::string& serial() const { return serial_; }
  std::int8_t rssi() const { return rssi_; }
  void setRssi(std::int8_t rssi) { rssi_ = rssi; }
  bool advertising() const { return advertising_; }
  void setAdvertising(bool on) { advertising_ = on; }
  // The advertised service UUID (32 hex digits, canonical order).
  std::string_view serviceUuid() const;

  const std::vector<SimCharacteristic>& characteristics() const { return chars_; }
  const SimCharacteristic* characteristicAt(std::uint8_t index) const;
  std::optional<std::uint8_t> indexOf(std::string_view uuid) const;

  // The value a read returns; nothing when the characteristic cannot be read.
  std::optional<std::vector<std::uint8_t>> read(std::uint8_t index);
  // Applies a write. Returns false when the characteristic does not take writes; otherwise sets
  // `notification` to the data the write makes it notify, if any (a scan's sense values).
  bool write(std::uint8_t index, std::span<const std::uint8_t> data,
             std::optional<std::vector<std::uint8_t>>& notification);

  // Value knobs.
  void setBatteryReading(std::uint32_t raw) { battery_raw_ = raw; }
  void setChargingBytes(std::uint8_t byte0, std::uint8_t byte1) { charging_ = {byte0, byte1}; }
  void setFirmware(std::uint8_t major, std::uint8_t minor) { firmware_ = {major, minor}; }
  void setScanCounts(std::uint32_t lifetime, std::uint32_t at_calibration);
  void setSenseValues(std::vector<double> values);
  void setSenseSource(SenseSource source) { sense_source_ = std::move(source); }
  // Told when the tethrin switches its LED off (the demo walk moves on by it); called under the
  // adapter's lock like the sense source.
  void setLedOffListener(std::function<void()> listener) { led_off_listener_ = std::move(listener); }
  void noteLedOff() {
    if (led_off_listener_) led_off_listener_();
  }
  void setStoredCalibration(std::span<const double> values);
  void setTemperatureCentiDegrees(std::uint16_t value) { temperature_ = value; }
  // The lumeno's sensor as it lives (noise, warm-up, ageing), shared with the sense source that
  // reads samples through it; none until a sensor model is installed.
  void setSensor(std::shared_ptr<LiveSensor> sensor) { sensor_ = std::move(sensor); }
  const std::shared_ptr<LiveSensor>& sensor() const { return sensor_; }

  // Calibration faults of a lumeno, for the service's handling of a lumeno it cannot correct.
  // Each returns false (and changes nothing) on other kinds, which have no calibration values.
  // No stored reading: reads of the calibration values answer with no bytes until the next
  // calibration write stores one.
  bool clearStoredCalibration();
  // Without the characteristic it is left out of the table (the listing at the next connection
  // no longer names it, and its index answers as unknown); the other indexes stay as they were.
  bool setCalibrationCharacteristic(bool present);

  // Observations.
  std::uint32_t scanCount() const { return scan_count_; }
  std::uint32_t lastCalibrationScanCount() const { return last_calibration_count_; }
  const std::vector<std::uint8_t>& storedCalibrationBytes() const { return calibration_; }
  int heartbeats() const { return heartbeats_; }

 private:
  std::vector<std::uint8_t> takeScan();

  PeripheralKind kind_;
  std::string serial_;
  std::int8_t rssi_;
  bool advertising_ = true;
  std::vector<SimCharacteristic> chars_;
  std::uint32_t battery_raw_;
  std::vector<std::uint8_t> charging_{0x00, 0x00};
  std::vector<std::uint8_t> firmware_;
  std::uint32_t scan_count_ = 0;
  std::uint32_t last_calibration_count_ = 0;
  std::vector<double> sense_values_;
  SenseSource sense_source_;
  std::function<void()> led_off_listener_;
  std::shared_ptr<LiveSensor> sensor_;
  std::vector<std::uint8_t> calibration_;
  std::uint16_t temperature_ = 2150;
  int heartbeats_ = 0;
};

}  // namespace bridge::sim
