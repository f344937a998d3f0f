// The texts of the tethrin's replies: frames, checksums over hex fields, and the list entries of
// the service and connection listings.
#pragma once

#include <cstdint>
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

// The checksum text over the bytes of every field decoded from hexadecimal. REQUIRES: every field
// is even-length hex (the simulator only builds such fields).
std::string HexFieldsChecksum(std::span<const std::string> fields);

// "name,f1,...,fn,CS" with CS the checksum over the fields; with corrupt set, CS is off by one.
std::string WithChecksum(std::string_view name, std::span<const std::string> fields,
                         bool corrupt = false);

// Two upper-case hex digits per byte.
std::string HexBytes(std::span<const std::uint8_t> bytes);
// One byte as two upper-case hex digits.
std::string HexByte(std::uint8_t value);

}  // namespace bridge::sim
