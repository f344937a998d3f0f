// Text helpers shared by the request decoders, the colour names and the adapter protocol: upper-casing,
// UTF-8, hex digits, and received bytes made safe for a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bridge::base {

// Upper-cases UTF-8 text rune by rune with the simple Unicode mapping for ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic, including the mappings that land on ASCII (U+017F long s → S,
// U+0131 dotless i → I), so a name typed with them still finds its command. Bytes that are not
// valid UTF-8 are kept as they are.
std::string ToUpper(std::string_view text);

// Upper-cases the ASCII letters only (serials, hex digits, port names); other bytes stay.
std::string AsciiUpper(std::string_view text);

// Decodes the UTF-8 sequence at the start of s into `rune` and returns its length in bytes, or 0
// when s is empty or starts with an invalid byte (overlong forms, surrogates, truncated sequences
// and values beyond U+10FFFF are invalid).
std::size_t DecodeRune(std::string_view s, char32_t& rune);
// Appends a code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// Received bytes as a log line may show them: at most `max_bytes` of them (then "... (N bytes)"),
// control characters, the line separators U+2028/U+2029 and bytes that are not UTF-8 as \xNN,
// so what a client sends can neither forge log lines nor put raw binary into the log.
std::string LogSafeText(std::string_view bytes, std::size_t max_bytes);
// True when LogSafeText would return the bytes unchanged (printable ASCII within the bound): the
// common case, which needs no copy.
bool LogSafe(std::string_view bytes, std::size_t max_bytes);

// The value of an ASCII hex digit of either case, or -1.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace bridge::base
