// The texts of the tethrin's replies, built one way for the simulator and the tests alike:
// frames, checksums over hex fields, list entries with their checksums, and the listings made of
// them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bridge::sim {

inline constexpr char kStx = '\x02';
inline constexpr char kEtx = '\x03';
inline constexpr std::string_view kCrLf = "\r\n";

// STX text ETX.
std::string Frame(std::string_view text);

// The checksum text over the bytes of every field decoded from hexadecimal (a field that is not
// whole hex counts with its leading bytes that are); with `corrupt`, off by one.
std::string HexFieldsChecksum(std::span<const std::string> fields, bool corrupt = false);

// "name,f1,...,fn,CS" with CS the checksum over the fields; with `corrupt`, CS is off by one.
std::string WithChecksum(std::string_view name, std::span<const std::string> fields, bool corrupt = false);
inline std::string WithChecksum(std::string_view name, std::initializer_list<std::string> fields,
                                bool corrupt = false) {
  return WithChecksum(name, std::span<const std::string>(fields.begin(), fields.size()), corrupt);
}

// One entry of a listing: its fields followed by their checksum.
std::vector<std::string> ListEntry(std::vector<std::string> fields, bool corrupt = false);
// "NAME,<entry>,<entry>,...": every entry's fields (a CR LF after each entry with `line_breaks`),
// then, with `closing_count`, the number of entries as two hex digits (service lists end so).
std::string Listing(std::string_view name, std::span<const std::vector<std::string>> entries,
                    bool closing_count, bool line_breaks = false);

// Two upper-case hex digits per byte.
std::string HexBytes(std::span<const std::uint8_t> bytes);
// One byte as two upper-case hex digits.
std::string HexByte(std::uint8_t value);

}  // namespace bridge::sim
