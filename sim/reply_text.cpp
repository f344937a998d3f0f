// Reply texts of the simulated tethrin.
#include "sim/reply_text.h"

#include <fmt/format.h>

#include "utils/checksum.h"

namespace bridge::sim {

// Builds reply strings: text goes between STX and ETX, bytes become upper-case hex, and checksums
// run over the bytes that hex fields decode to, not over their characters.
std::string Frame(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(kStx);
  out.append(text);
  out.push_back(kEtx);
  return out;
}

std::string HexFieldsChecksum(std::span<const std::string> fields) {
  utils::SerialCheckSum sum;
  for (const auto& field : fields) sum.Add(utils::DecodeHexPrefix(field));
  return utils::CheckSumText(sum.Get());
}

std::string WithChecksum(std::string_view name, std::span<const std::string> fields, bool corrupt) {
  std::string out(name);
  utils::SerialCheckSum sum;
  for (const auto& field : fields) {
    out += ',';
    out += field;
    // The name and the commas stay out of the sum, so it equals HexFieldsChecksum over the same
    // fields.
    sum.Add(utils::DecodeHexPrefix(field));
  }
  auto cs = sum.Get();
  // The cast wraps at 16 bits: 0xFFFF becomes 0, which is still a wrong checksum.
  if (corrupt) cs = static_cast<std::uint16_t>(cs + 1);
  out += ',';
  out += utils::CheckSumText(cs);
  return out;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) out += HexByte(b);
  return out;
}

std::string HexByte(std::uint8_t value) { return fmt::format("{:02X}", value); }

}  // namespace bridge::sim
