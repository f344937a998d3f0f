// The simulated peripheral's GATT table and values.
#include "sim/peripheral.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "sim/uuids.h"

namespace bridge::sim {
namespace {

// Characteristic value handles on these peripherals sit three apart (declaration, value,
// descriptor) from 0x12 on, so every index has two hex digits as the tethrin writes them.
constexpr std::uint8_t kFirstIndex = 0x12;
constexpr std::uint8_t kIndexStep = 3;

// Indexes follow the order of the entries, with the kind's own characteristics first, so inserting
// one shifts all after it. Battery is 0x15 on a chromell (one entry before it) but 0x1B on a
// lumeno (three before it).
std::vector<SimCharacteristic> tableFor(PeripheralKind kind) {
  std::vector<std::pair<std::string_view, std::uint8_t>> spec;
  switch (kind) {
    case PeripheralKind::Chromell:
      spec.emplace_back(uuids::ColorScanChar, kPropWrite | kPropNotify);
      break;
    case PeripheralKind::Lumeno:
      spec.emplace_back(uuids::SpectralScanChar, kPropWrite | kPropNotify);
      spec.emplace_back(uuids::LumenoScanCounts, kPropRead);
      spec.emplace_back(uuids::CalibrationSenseValuesChar, kPropRead | kPropWrite);
      break;
    case PeripheralKind::Calorin:
      spec.emplace_back(uuids::TemperatureChar, kPropRead | kPropNotify);
      break;
  }
  spec.emplace_back(uuids::BatteryChar, kPropRead);
  spec.emplace_back(uuids::StatusCharginChar, kPropRead);
  spec.emplace_back(uuids::FirmwareVersionChar, kPropRead);
  spec.emplace_back(uuids::ButtonChar, kPropNotify);
  spec.emplace_back(uuids::ConnectionConfirmChar, kPropWrite);
  spec.emplace_back(uuids::ErrorNotiChar, kPropNotify);
  std::vector<SimCharacteristic> out;
  auto index = kFirstIndex;
  for (const auto& [uuid, props] : spec) {
    out.push_back({index, props, uuid});
    index = static_cast<std::uint8_t>(index + kIndexStep);
  }
  return out;
}

// Least significant byte first: 2400 (0x0960) becomes 60 09 00 00.
void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Maps offset to offset + 1 onto 0 to 65535 and writes each word high byte first, unlike putLe32.
// With offset 0, 0.5 gives 32767.5, which rounds to 32768 and goes out as 80 00.
std::vector<std::uint8_t> encode16(std::span<const double> values, double offset) {
  std::vector<std::uint8_t> out;
  out.reserve(values.size() * 2);
  for (double v : values) {
    double n = std::round((v - offset) * 65535.0);
    // Clamped before the cast, because converting an out-of-range double to an integer is
    // undefined; values outside the range saturate instead of wrapping.
    auto word = static_cast<std::uint16_t>(std::clamp(n, 0.0, 65535.0));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
  }
  return out;
}

// A plausible white-ish reading of the lumeno's twelve sensor channels.
std::vector<double> defaultSenseValues() {
  return {0.31, 0.42, 0.55, 0.61, 0.66, 0.70, 0.72, 0.71, 0.69, 0.64, 0.58, 0.47};
}

}  // namespace

std::string_view KindName(PeripheralKind kind) {
  switch (kind) {
    case PeripheralKind::Chromell: return "chromell";
    case PeripheralKind::Lumeno: return "lumeno";
    case PeripheralKind::Calorin: return "calorin";
  }
  return "";
}

// The match is exact and case-sensitive, and goes through KindName so the two can't disagree.
std::optional<PeripheralKind> ParseKind(std::string_view name) {
  for (auto kind : {PeripheralKind::Chromell, PeripheralKind::Lumeno, PeripheralKind::Calorin}) {
    if (KindName(kind) == name) return kind;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> EncodeSenseValues(std::span<const double> values) {
  return encode16(values, 0.0);
}

std::vector<std::uint8_t> EncodeCalibrationValues(std::span<const double> values) {
  // Stored calibration covers 0.2 to 1.2, so its bytes differ from those of a scan with the same
  // values: 0.31 is stored as 0.11 * 65535, rounded to 7209 (1C 29). Anything below 0.2 is stored
  // as 0.
  return encode16(values, 0.2);
}

Peripheral::Peripheral(PeripheralKind kind, std::string serial, std::int8_t rssi)
    : kind_(kind), serial_(std::move(serial)), rssi_(rssi), chars_(tableFor(kind)) {
  // Serials are kept in upper case whatever the caller passed. The lambda takes unsigned char
  // because toupper is undefined for negative values.
  std::transform(serial_.begin(), serial_.end(), serial_.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const bool lumeno = kind == PeripheralKind::Lumeno;
  // 2400 reads as 3.983 V on a lumeno, 2300 as 3.706 V elsewhere: charged, not full.
  battery_raw_ = lumeno ? 2400 : 2300;
  firmware_ = lumeno ? std::vector<std::uint8_t>{0x60, 0x23} : std::vector<std::uint8_t>{0x01, 0x05};
  if (lumeno) {
    sense_values_ = defaultSenseValues();
    setScanCounts(5000, 4200);
    // Must follow the assignment of sense_values_, which it encodes. A new lumeno thus starts with
    // a calibration equal to its default reading, made 800 scans ago (5000 - 4200).
    setStoredCalibration(sense_values_);
  }
}

std::string_view Peripheral::serviceUuid() const {
  switch (kind_) {
    case PeripheralKind::Chromell: return uuids::ChromellUUID;
    case PeripheralKind::Lumeno: return uuids::LumenoUUID;
    case PeripheralKind::Calorin: return uuids::CalorinUUID;
  }
  return "";
}

// The pointer refers into chars_, so it is invalid once setCalibrationCharacteristic rebuilds the
// table.
const SimCharacteristic* Peripheral::characteristicAt(std::uint8_t index) const {
  auto it = std::find_if(chars_.begin(), chars_.end(),
                         [index](const SimCharacteristic& c) { return c.index == index; });
  return it == chars_.end() ? nullptr : &*it;
}

std::optional<std::uint8_t> Peripheral::indexOf(std::string_view uuid) const {
  for (const auto& c : chars_) {
    if (c.uuid == uuid) return c.index;
  }
  return std::nullopt;
}

void Peripheral::setScanCounts(std::uint32_t lifetime, std::uint32_t at_calibration) {
  scan_count_ = lifetime;
  last_calibration_count_ = at_calibration;
}

void Peripheral::setSenseValues(std::vector<double> values) {
  sense_values_ = std::move(values);
  // takeScan prefers a source over fixed values, so the source has to go or the new values would
  // never be read. The LED listener is dropped along with it.
  sense_source_ = nullptr;
  led_off_listener_ = nullptr;
}

void Peripheral::setStoredCalibration(std::span<const double> values) {
  calibration_ = EncodeCalibrationValues(values);
}

bool Peripheral::clearStoredCalibration() {
  if (kind_ != PeripheralKind::Lumeno) return false;
  // Only the bytes go: the characteristic stays in the table and reads as an empty value, and the
  // scan counts are unchanged.
  calibration_.clear();
  return true;
}

bool Peripheral::setCalibrationCharacteristic(bool present) {
  if (kind_ != PeripheralKind::Lumeno) return false;
  // Rebuilt from the full table so the indexes of the rest never move.
  chars_ = tableFor(kind_);
  if (!present) {
    // Leaves a gap instead of renumbering: 0x18 no longer resolves, while battery stays at 0x1B.
    std::erase_if(chars_, [](const SimCharacteristic& c) {
      return c.uuid == uuids::CalibrationSenseValuesChar;
    });
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> Peripheral::read(std::uint8_t index) {
  const SimCharacteristic* c = characteristicAt(index);
  // nullopt means there is no such index or it isn't readable; an empty vector is a successful
  // read of an empty value.
  if (c == nullptr || (c->properties & kPropRead) == 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  if (c->uuid == uuids::BatteryChar) {
    putLe32(out, battery_raw_);
  } else if (c->uuid == uuids::StatusCharginChar) {
    out = charging_;
  } else if (c->uuid == uuids::FirmwareVersionChar) {
    out = firmware_;
  } else if (c->uuid == uuids::LumenoScanCounts) {
    // Eight bytes, lifetime count first: 5000 and 4200 read as 88 13 00 00 68 10 00 00.
    putLe32(out, scan_count_);
    putLe32(out, last_calibration_count_);
  } else if (c->uuid == uuids::CalibrationSenseValuesChar) {
    out = calibration_;
  } else if (c->uuid == uuids::TemperatureChar) {
    // Low byte first, the opposite of the sense values.
    out = {static_cast<std::uint8_t>(temperature_ & 0xFF), static_cast<std::uint8_t>(temperature_ >> 8)};
  }
  return out;
}

bool Peripheral::write(std::uint8_t index, std::span<const std::uint8_t> data,
                       std::optional<std::vector<std::uint8_t>>& notification) {
  // Cleared before any check, so a refused write or one that triggers no scan can't leave the
  // caller's earlier notification in place.
  notification.reset();
  const SimCharacteristic* c = characteristicAt(index);
  if (c == nullptr || (c->properties & kPropWrite) == 0) return false;
  if (c->uuid == uuids::ConnectionConfirmChar) {
    ++heartbeats_;
  } else if (c->uuid == uuids::CalibrationSenseValuesChar) {
    // A new calibration restarts the window in which the device counts as calibrated.
    calibration_.assign(data.begin(), data.end());
    // The scans since calibration are the difference of the two counts, so this sets it back to
    // zero.
    last_calibration_count_ = scan_count_;
  } else if (c->uuid == uuids::SpectralScanChar) {
    // A payload that is empty or starts with another byte is still an accepted write; it just
    // takes no scan and sends no notification.
    if (!data.empty() && data[0] == kScanTrigger) notification = takeScan();
  } else if (c->uuid == uuids::ColorScanChar) {
    if (!data.empty() && data[0] == kScanTrigger) {
      // Counted here because this fixed colour reading doesn't go through takeScan.
      ++scan_count_;
      notification = std::vector<std::uint8_t>{0x7F, 0x10, 0x5A, 0x22, 0x31, 0x8C};
    }
  }
  return true;
}

std::vector<std::uint8_t> Peripheral::takeScan() {
  // Counted before the source runs, so one that looks at the scan count sees this scan included.
  // The source is called once per scan, which matters because it may advance its own state, as the
  // demo walk does.
  ++scan_count_;
  if (sense_source_) return EncodeSenseValues(sense_source_());
  return EncodeSenseValues(sense_values_);
}

}  // namespace bridge::sim
