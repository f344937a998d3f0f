// Value texts of command-line options: integers and booleans as the option syntax accepts them,
// and the quoted form used in usage listings and error lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace bridge::config {

// The two reasons a value is refused; their texts end the "invalid value" error line.
inline constexpr std::string_view kParseError = "parse error";
inline constexpr std::string_view kRangeError = "value out of range";

// A signed 64-bit integer with an optional sign and the base taken from its prefix: 0x/0X hex,
// 0b/0B binary, 0o/0O or a bare leading 0 octal, otherwise decimal. Underscores may separate
// digits (and follow a base prefix) only when the base comes from the prefix rule, as here.
// Errors: kParseError for a malformed text, kRangeError when it does not fit in 64 bits.
base::Result<std::int64_t> ParseFlagInt(std::string_view text);

// 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False; anything else is kParseError.
base::Result<bool> ParseFlagBool(std::string_view text);

// The text between double quotes with quote, backslash and control characters escaped
// (\n, \t, \x1b, \u0085 ...) and each byte of invalid UTF-8 written as \xNN.
std::string QuoteFlagText(std::string_view text);

}  // namespace bridge::config
