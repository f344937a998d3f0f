// Reply texts of the tethrin.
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

std::string HexFieldsChecksum(std::span<const std::string> fields, bool corrupt) {
  utils::SerialCheckSum sum;
  for (const auto& field : fields) sum.Add(utils::DecodeHexPrefix(field));
  auto cs = sum.Get();
  if (corrupt) cs = static_cast<std::uint16_t>(cs + 1);
  return utils::CheckSumText(cs);
}

std::string WithChecksum(std::string_view name, std::span<const std::string> fields, bool corrupt) {
  std::string out(name);
  for (const auto& field : fields) {
    out += ',';
    out += field;
  }
  out += ',';
  out += HexFieldsChecksum(fields, corrupt);
  return out;
}

std::vector<std::string> ListEntry(std::vector<std::string> fields, bool corrupt) {
  std::string checksum = HexFieldsChecksum(fields, corrupt);
  fields.push_back(std::move(checksum));
  return fields;
}

std::string Listing(std::string_view name, std::span<const std::vector<std::string>> entries,
                    bool closing_count, bool line_breaks) {
  std::string text(name);
  for (const auto& entry : entries) {
    for (const auto& field : entry) {
      text += ',';
      text += field;
    }
    if (line_breaks) text += kCrLf;
  }
  if (closing_count) text += "," + HexByte(static_cast<std::uint8_t>(entries.size()));
  return text;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) out += HexByte(b);
  return out;
}

std::string HexByte(std::uint8_t value) { return fmt::format("{:02X}", value); }

}  // namespace bridge::sim
