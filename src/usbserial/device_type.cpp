// UUID text forms and the device type of an advertised service.
#include "usbserial/device_type.h"

#include <fmt/format.h>

namespace bridge::usbserial {

// Converts 128-bit UUIDs between bytes and text and sorts them into device types by comparing them
// with the fixed table. ParseServiceUUID turns the radio's byte order round, decodes the result
// through UUIDFromHex and then compares; DeviceTypeOfCharacteristic compares an already decoded
// UUID directly. No state is kept between calls.
std::string UUIDString(const UUID& u) {
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
                     "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11],
                     u[12], u[13], u[14], u[15]);
}

std::optional<UUID> UUIDFromHex(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  UUID out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = base::HexDigitValue(hex[2 * i]);
    const int lo = base::HexDigitValue(hex[2 * i + 1]);
    // One bad digit rejects the whole text. For "1a" the digits 1 and 10 give 1 * 16 + 10 = 26.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

DeviceType ParseServiceUUID(std::string_view text) {
  // The radio sends the UUID least significant byte first; reverse the byte pairs.
  if (text.size() != 32) return "";
  std::string reversed;
  reversed.reserve(32);
  // Walks from the end but keeps the two digits of a pair in order, so "c4a1" would become "a1c4".
  for (std::size_t i = 32; i >= 2; i -= 2) reversed.append(text.substr(i - 2, 2));
  const auto uuid = UUIDFromHex(reversed);
  if (!uuid) return "";
  if (*uuid == ChromellUUID) return DeviceType(ChromellType);
  if (*uuid == LumenoUUID) return DeviceType(LumenoType);
  if (*uuid == CalorinUUID) return DeviceType(CalorinType);
  return "";
}

std::optional<DeviceType> DeviceTypeOfCharacteristic(const UUID& uuid) {
  if (uuid == ColorScanChar) return DeviceType(ChromellType);
  if (uuid == SpectralScanChar) return DeviceType(LumenoType);
  if (uuid == TemperatureChar) return DeviceType(CalorinType);
  return std::nullopt;
}

}  // namespace bridge::usbserial
