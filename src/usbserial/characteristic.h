// Characteristic: one characteristic of a connected peripheral as the tethrin lists it, its text
// forms on the serial line, its JSON form, and how a service list entry becomes one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "usbserial/device_type.h"

namespace bridge::usbserial {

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

// Any byte as two lower-case hex digits.
std::string handleString(std::uint8_t handle);

// Builds a characteristic from the five text fields of a service list entry: handle (hex, low 8
// bits kept), index (hex), properties (hex, 32-bit), UUID (32 hex digits in canonical order; the
// all-zero UUID when it is not exactly 16 bytes) and serial (upper-cased). A number field that is
// not hex reads as 0; the entry's checksum, tested separately, rejects such entries.
Characteristic newCharacteristic(std::string_view handle, std::string_view index,
                                 std::string_view properties, std::string_view uuid,
                                 std::string_view serial);

// {"handle":..,"index":..,"properties":..,"uuid":".."}
void WriteCharacteristicJson(json::Writer& w, const Characteristic& c);

}  // namespace bridge::usbserial
