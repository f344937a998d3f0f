// Reading numbers out of reply fields.
#include "usbserial/reply_numbers.h"

#include <charconv>

namespace bridge::usbserial {
namespace {

std::optional<std::uint64_t> parse(std::string_view text, int base, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  // For an unsigned value from_chars takes no sign, leading space or "0x" prefix. It stops at the
  // first character that is not a digit of the base, so "12x" leaves ptr short of end.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // Overflow of 64 bits arrives as an error code.
  if (ec != std::errc() || ptr != end || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> ParseHexNumber(std::string_view text, std::uint64_t max) {
  return parse(text, 16, max);
}

std::optional<std::uint64_t> ParseDecimalNumber(std::string_view text, std::uint64_t max) {
  return parse(text, 10, max);
}

}  // namespace bridge::usbserial
