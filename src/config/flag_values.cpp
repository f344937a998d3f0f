// Integer and boolean option values, and the quoting of texts in usage and error lines.
#include "config/flag_values.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace bridge::config {
namespace {

char lower(char c) { return static_cast<char>(c | 0x20); }

bool isPrefixLetter(char c) {
  const char l = lower(c);
  return l == 'b' || l == 'o' || l == 'x';
}

// Underscores are digit separators: each one must sit between two digits, or between a base
// prefix and a digit. `text` is the whole value, sign included.
bool underscoresPlaced(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' && isPrefixLetter(text[1])) {
    i = 2;
    saw = '0';
    hex = lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Splits off the base prefix of an unsigned text: returns the base and the digits after it.
std::pair<unsigned, std::string_view> basePrefix(std::string_view digits) {
  if (digits[0] != '0') return {10U, digits};
  if (digits.size() >= 3) {
    switch (lower(digits[1])) {
      case 'b': return {2U, digits.substr(2)};
      case 'o': return {8U, digits.substr(2)};
      case 'x': return {16U, digits.substr(2)};
      default: break;
    }
  }
  return {8U, digits.substr(1)};
}

// The unsigned part. Overflow is found digit by digit, so a too-long number is a range error
// even when a bad character follows it, as the accepted syntax has always behaved.
base::Result<std::uint64_t> parseUnsigned(std::string_view text) {
  if (text.empty()) return base::Error(std::string(kParseError));
  const auto [radix, digits] = basePrefix(text);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t cutoff = kMax / radix + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : digits) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10U;
    } else {
      return base::Error(std::string(kParseError));
    }
    if (d >= radix) return base::Error(std::string(kParseError));
    if (n >= cutoff) return base::Error(std::string(kRangeError));
    n *= radix;
    const std::uint64_t next = n + d;
    if (next < n) return base::Error(std::string(kRangeError));
    n = next;
  }
  if (underscores && !underscoresPlaced(text)) return base::Error(std::string(kParseError));
  return n;
}

// Non-ASCII code points we still escape: the C1 controls and the invisible format characters
// that would make a quoted value misleading on a terminal.
bool needsEscape(char32_t r) {
  return (r >= 0x80 && r <= 0x9F) || r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF;
}

void appendAscii(std::string& out, char c) {
  static constexpr std::array<std::pair<char, const char*>, 9> kEscapes{{
      {'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"}, {'\r', "\\r"},
      {'\t', "\\t"}, {'\v', "\\v"}, {'"', "\\\""}, {'\\', "\\\\"},
  }};
  for (const auto& [raw, escaped] : kEscapes) {
    if (c == raw) {
      out += escaped;
      return;
    }
  }
  if (c < ' ' || c == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
  } else {
    out += c;
  }
}

}  // namespace

base::Result<std::int64_t> ParseFlagInt(std::string_view text) {
  if (text.empty()) return base::Error(std::string(kParseError));
  bool negative = false;
  std::string_view digits = text;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  auto magnitude = parseUnsigned(digits);
  if (!magnitude.ok() && magnitude.error().text() != kRangeError) return magnitude.error();
  constexpr std::uint64_t kCutoff = std::uint64_t{1} << 63U;
  if (!magnitude.ok() || (!negative && *magnitude >= kCutoff) || (negative && *magnitude > kCutoff)) {
    return base::Error(std::string(kRangeError));
  }
  if (negative) {
    // -2^63 has no positive counterpart; negate in unsigned arithmetic, then convert back.
    return static_cast<std::int64_t>(~*magnitude + 1U);
  }
  return static_cast<std::int64_t>(*magnitude);
}

base::Result<bool> ParseFlagBool(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "FALSE", "false", "False"};
  for (const auto t : kTrue) {
    if (text == t) return true;
  }
  for (const auto f : kFalse) {
    if (text == f) return false;
  }
  return base::Error(std::string(kParseError));
}

std::string QuoteFlagText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t rune = 0;
    const std::size_t len = base::DecodeRune(text, rune);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
    } else if (len == 1) {
      appendAscii(out, text[0]);
      text.remove_prefix(1);
    } else {
      if (needsEscape(rune)) {
        out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(rune));
      } else {
        out.append(text.substr(0, len));
      }
      text.remove_prefix(len);
    }
  }
  out += '"';
  return out;
}

}  // namespace bridge::config
