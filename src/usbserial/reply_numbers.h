// Numbers in reply fields: hexadecimal and decimal texts as the tethrin writes them, read without
// throwing and without reading past the field.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bridge::usbserial {

// Hexadecimal digits only (either case), at least one, value within `max`; nothing otherwise.
std::optional<std::uint64_t> ParseHexNumber(std::string_view text, std::uint64_t max = UINT64_MAX);
// Decimal digits only, at least one, value within `max`; nothing otherwise.
std::optional<std::uint64_t> ParseDecimalNumber(std::string_view text,
                                                std::uint64_t max = UINT64_MAX);

}  // namespace bridge::usbserial
