// The checksum and hexadecimal text forms of the serial line.
#include "utils/checksum.h"

#include <fmt/format.h>

#include "base/text.h"

namespace bridge::utils {

// Turns bytes into the serial line's hex text and back, and checks replies against their checksum.
// ValidateCheckSum decodes each field with DecodeHex, feeds one running sum, and compares the
// result as text through CheckSumText. DecodeHex rejects faulty input as a whole, while
// DecodeHexPrefix keeps what came before the fault.
SerialCheckSum NewCheckSum(std::span<const std::uint8_t> bytes) {
  SerialCheckSum sum;
  sum.Add(bytes);
  return sum;
}

std::string CheckSumText(std::uint16_t checksum) { return HexUpper(checksum); }

std::string AsSerialArgs(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Two digits and a comma for each byte.
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out += HandleText(bytes[i]);
  }
  return out;
}

bool ValidateCheckSum(std::span<const std::string> fields, std::string_view checksum_text,
                      base::Log* log) {
  SerialCheckSum sum;
  for (const std::string& field : fields) {
    auto bytes = DecodeHex(field);
    if (!bytes.ok()) {
      if (log != nullptr) log->verboseLine("[PROCESSOR] failed check sum validation {}", bytes.error().text());
      return false;
    }
    sum.Add(*bytes);
  }
  // Fields "01" and "0c" sum to 0x0D, so the expected text is "FFF3". The comparison is textual,
  // so a checksum padded with leading zeros does not match.
  return CheckSumText(sum.Get()) == base::AsciiUpper(checksum_text);
}

base::Result<std::vector<std::uint8_t>> DecodeHex(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  // Digits are checked before the length, so "0g1" reports offset 1 rather than an odd length, and
  // the decoding loop below meets only valid digits.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (base::HexDigitValue(text[i]) < 0) {
      return base::Error(fmt::format("invalid hex digit 0x{:02X} at offset {}",
                                     static_cast<unsigned char>(text[i]), i));
    }
  }
  if (text.size() % 2 != 0) return base::Error("odd length hex text");
  for (std::size_t i = 0; i < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(base::HexDigitValue(text[i]) * 16 + base::HexDigitValue(text[i + 1])));
  }
  return out;
}

std::vector<std::uint8_t> DecodeHexPrefix(std::string_view text) {
  std::vector<std::uint8_t> out;
  // A last unpaired digit is dropped: "0a1" gives the single byte 0x0A.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = base::HexDigitValue(text[i]);
    const int lo = base::HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string HandleText(std::uint8_t handle) { return fmt::format("{:02x}", handle); }

std::string HexUpper(unsigned value) { return fmt::format("{:X}", value); }

std::string Hex2Padded(std::uint8_t value) { return fmt::format("{:>2X}", value); }

}  // namespace bridge::utils
