// SerialCheckSum and the hexadecimal text forms of the tethrin's serial line: handles, indexes,
// data bytes, LED components and checksums, plus the reply checksum test.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"

namespace bridge::utils {

// A 16-bit running sum of bytes. The value on the line is its two's complement, so the covered
// bytes plus the checksum add up to 0 modulo 65536.
class SerialCheckSum {
 public:
  void AddValue(std::uint8_t value) { sum_ = static_cast<std::uint16_t>(sum_ + value); }
  void Add(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) AddValue(b);
  }
  // The raw sum of every byte added so far, modulo 65536.
  std::uint16_t Sum() const { return sum_; }
  // The checksum that goes on the line: (65536 - sum) mod 65536; a sum of 0 gives 0.
  std::uint16_t Get() const { return static_cast<std::uint16_t>(0x10000u - sum_); }

 private:
  std::uint16_t sum_ = 0;
};

// A new sum with every byte of `bytes` added in order.
SerialCheckSum NewCheckSum(std::span<const std::uint8_t> bytes);

// The checksum text form: upper-case hexadecimal without leading zeros (0 is "0", 243 is "F3").
std::string CheckSumText(std::uint16_t checksum);

// Data bytes as two lower-case digits each, joined by "," ("01,ab"); no bytes give "".
std::string AsSerialArgs(std::span<const std::uint8_t> bytes);

// The reply checksum test: hex-decodes every field (two digits per byte, either case, "" gives
// nothing) and compares the checksum of all decoded bytes with `checksum_text` upper-cased.
// A field that is not valid hex fails the test and, when verbose, logs why. `log` may be null.
bool ValidateCheckSum(std::span<const std::string> fields, std::string_view checksum_text,
                      base::Log* log);

// Decodes hexadecimal text (two digits per byte, either case). An odd length or a non-hex digit
// is an error whose text describes the fault.
base::Result<std::vector<std::uint8_t>> DecodeHex(std::string_view text);

// Decodes as many whole leading bytes as are valid hex and stops at the first fault; never fails.
std::vector<std::uint8_t> DecodeHexPrefix(std::string_view text);

// A connection handle: exactly two lower-case hex digits (10 is "0a").
std::string HandleText(std::uint8_t handle);

// Upper-case hexadecimal without leading zeros (30 is "1E", 0 is "0").
std::string HexUpper(unsigned value);

// Upper-case hexadecimal right-aligned in two characters, padded with a space (10 is " A").
std::string Hex2Padded(std::uint8_t value);

}  // namespace bridge::utils
