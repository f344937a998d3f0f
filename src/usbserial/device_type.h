// Device types of the peripherals, the fixed table of service and characteristic UUIDs, and the
// type read from a service UUID as the tethrin reports it during discovery.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace bridge::usbserial {

// "chromell", "lumeno", "calorin", or "" for any other peripheral.
using DeviceType = std::string;

inline constexpr std::string_view ChromellType = "chromell";
inline constexpr std::string_view LumenoType = "lumeno";
inline constexpr std::string_view CalorinType = "calorin";

// A 128-bit UUID in canonical byte order (as its text form reads, most significant byte first).
using UUID = std::array<std::uint8_t, 16>;

// Parses the canonical 8-4-4-4-12 text form (either letter case). Nothing for any other text.
constexpr std::optional<UUID> ParseUUID(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UUID out{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = base::HexDigitValue(text[i]);
    const int lo = base::HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// For the constant table: a text that does not parse fails compilation.
consteval UUID MustUUID(std::string_view text) { return ParseUUID(text).value(); }

// The canonical lower-case text form.
std::string UUIDString(const UUID& uuid);

// Decodes exactly 32 hexadecimal digits (no dashes) in the order written; nothing otherwise.
std::optional<UUID> UUIDFromHex(std::string_view hex32);

inline constexpr UUID TemperatureChar = MustUUID("dffa1ad2-4c57-4bb7-b015-c3a388d98cc7");
inline constexpr UUID ColorScanChar = MustUUID("1a0ad4bf-7bdc-49a3-81d0-ca96ab705ed2");
inline constexpr UUID BatteryChar = MustUUID("4aecb80d-0f0a-45d4-a2da-4796f114b8d3");
inline constexpr UUID FirmwareVersionChar = MustUUID("591eddc9-0ebe-4512-af25-b83ce44d24de");
inline constexpr UUID ButtonChar = MustUUID("4229bdb5-8b55-4c6f-9216-d71ab06f246a");
inline constexpr UUID ConnectionConfirmChar = MustUUID("3a796671-b41b-4b54-a929-00f880c8833b");
inline constexpr UUID StatusCharginChar = MustUUID("9e60ce27-9f77-40f8-a916-2c0b5f606a68");
inline constexpr UUID SpectralScanChar = MustUUID("80db9d9a-6db9-43fa-ac23-c38062ef3c9e");
inline constexpr UUID ErrorNotiChar = MustUUID("8d6bfa01-c14e-4079-96f5-57a5b136fbdc");
inline constexpr UUID LumenoScanCounts = MustUUID("baf9126c-68d0-413a-884f-d1da34bee3fc");
inline constexpr UUID CalibrationSenseValuesChar = MustUUID("5357adb6-c11c-4c19-8bc0-a7c146003e5a");
inline constexpr UUID ChromellUUID = MustUUID("26db67ab-fc40-420a-b080-2ce709bfb7d0");
inline constexpr UUID LumenoUUID = MustUUID("89504ca4-c879-446f-a10e-f6c2da131d41");
inline constexpr UUID CalorinUUID = MustUUID("0b2785a6-b86f-4ccd-8385-accb93fc6988");

// The device type of an advertised service UUID written as 32 hex digits, least significant byte
// first (the radio's byte order): "" unless it is one of the three advertised service UUIDs.
DeviceType ParseServiceUUID(std::string_view text);

// The device type a characteristic marks when it appears in a peripheral's service list, or
// nothing for a characteristic that marks none.
std::optional<DeviceType> DeviceTypeOfCharacteristic(const UUID& uuid);

}  // namespace bridge::usbserial
