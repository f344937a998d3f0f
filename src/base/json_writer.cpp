// The JSON encoder: numbers, escapes, base64, times and the compactor for echoed text.
#include "base/json_writer.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "base/civil_time.h"
#include "base/text.h"

namespace bridge::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Appends one ASCII byte of a string's content, escaped where clients need it.
void appendAsciiEscaped(std::string& out, char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '<':
    case '>':
    case '&': appendUnicodeEscape(out, static_cast<unsigned char>(c)); return;
    default: break;
  }
  if (static_cast<unsigned char>(c) < 0x20) {
    appendUnicodeEscape(out, static_cast<unsigned char>(c));
  } else {
    out += c;
  }
}

// Appends the non-ASCII sequence at the start of s (checked UTF-8) and returns the bytes used:
// separators become escapes, an invalid byte becomes \ufffd on its own.
std::size_t appendNonAscii(std::string& out, std::string_view s) {
  char32_t rune = 0;
  const std::size_t n = base::DecodeRune(s, rune);
  if (n == 0) {
    out += "\\ufffd";
    return 1;
  }
  if (rune == 0x2028 || rune == 0x2029) {
    appendUnicodeEscape(out, static_cast<unsigned>(rune));
  } else {
    out.append(s.substr(0, n));
  }
  return n;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits a time_point into seconds and nanoseconds, rounding towards minus infinity so times
// before 1970 keep a positive fraction.
void splitTime(std::chrono::system_clock::time_point t, std::int64_t& secs, std::int64_t& nanos) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  secs = ns / 1'000'000'000;
  nanos = ns % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
}

void appendFraction(std::string& out, std::int64_t nanos) {
  if (nanos == 0) return;
  char digits[10];
  auto value = nanos;
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  int len = 9;
  while (digits[len - 1] == '0') --len;
  out += '.';
  out.append(digits, static_cast<std::size_t>(len));
}

void appendOffset(std::string& out, long offset) {
  if (offset == 0) {
    out += 'Z';
    return;
  }
  const char sign = offset < 0 ? '-' : '+';
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}


// Printable ASCII that goes out as it stands, as a table: the encoder asks it of every byte it
// writes.
constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (unsigned c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

bool plainAscii(char c) { return kPlainAscii[static_cast<unsigned char>(c)]; }


// Appends `"s"` followed by `suffix` (empty or one character) in one step when s needs no escapes:
// keys and most values do, and this is the encoder's hottest path. False when s needs escaping.
bool appendPlainQuoted(std::string& out, std::string_view s, std::string_view suffix) {
  for (const char c : s) {
    if (!plainAscii(c)) return false;
  }
  const std::size_t at = out.size();
  out.resize(at + s.size() + 2 + suffix.size());
  char* p = out.data() + at;
  *p++ = '"';
  std::memcpy(p, s.data(), s.size());
  p += s.size();
  *p++ = '"';
  if (!suffix.empty()) *p = suffix.front();
  return true;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  if (appendPlainQuoted(out, s, {})) return;
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;  // a run of plain bytes is appended in one go
    while (run < s.size() && plainAscii(s[run])) ++run;
    if (run > i) {
      out.append(s.substr(i, run - i));
      i = run;
    } else if (static_cast<unsigned char>(s[i]) < 0x80) {
      appendAsciiEscaped(out, s[i]);
      ++i;
    } else {
      i += appendNonAscii(out, s.substr(i));
    }
  }
  out += '"';
}

void appendNumber(std::string& out, double v) {
  const double mag = std::fabs(v);
  const bool exponent = mag != 0 && (mag < 1e-6 || mag >= 1e21);
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v,
                                 exponent ? std::chars_format::scientific : std::chars_format::fixed);
  auto n = static_cast<std::size_t>(res.ptr - buf);
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    // Clients expect "1e-7", not the two-digit "1e-07" of the C spelling.
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

std::string formatNumber(double v) {
  std::string text;
  appendNumber(text, v);
  return text;
}

std::string compact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string) {
      if (!isJsonSpace(c)) out += c;
      if (c == '"') in_string = true;
      ++i;
      continue;
    }
    if (c == '"') {
      out += c;
      in_string = false;
      ++i;
    } else if (c == '\\') {
      // An escape the client wrote stays as written (\u00e9 is not turned into é).
      out += c;
      if (i + 1 < text.size()) out += text[i + 1];
      i += 2;
    } else if (static_cast<unsigned char>(c) < 0x80) {
      appendAsciiEscaped(out, c);
      ++i;
    } else {
      i += appendNonAscii(out, text.substr(i));
    }
  }
  return out;
}

void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (first_ & 1u) {
    first_ &= ~std::uint64_t{1};
  } else {
    out_ += ',';
  }
}

void Writer::open() {
  if (depth_ >= 64) first_deep_.push_back((first_ >> 63) != 0);
  first_ = (first_ << 1) | 1u;
  ++depth_;
}

void Writer::close() {
  if (depth_ == 0) return;
  --depth_;
  first_ >>= 1;
  if (depth_ >= 64) {
    if (first_deep_.back()) first_ |= std::uint64_t{1} << 63;
    first_deep_.pop_back();
  }
}

void Writer::beginObject() {
  // Most messages are one object of a few hundred bytes: one allocation up front, not a doubling
  // series.
  if (out_.empty()) out_.reserve(256);
  separate();
  out_ += '{';
  open();
}

void Writer::endObject() {
  out_ += '}';
  close();
}

void Writer::beginArray() {
  separate();
  out_ += '[';
  open();
}

void Writer::endArray() {
  out_ += ']';
  close();
}

void Writer::key(std::string_view k) {
  separate();
  if (!appendPlainQuoted(out_, k, ":")) {
    appendQuoted(out_, k);
    out_ += ':';
  }
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  separate();
  appendQuoted(out_, s);
}

void Writer::number(double v) {
  separate();
  if (!std::isfinite(v)) {
    ok_ = false;
    out_ += "null";  // keeps the text well formed for text(); take() returns nothing anyway
    return;
  }
  appendNumber(out_, v);
}

void Writer::integer(std::int64_t v) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::unsignedInteger(std::uint64_t v) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::bytes(std::span<const std::uint8_t> data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  separate();
  out_ += '"';
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
    out_ += kAlphabet[(v >> 18) & 0x3F];
    out_ += kAlphabet[(v >> 12) & 0x3F];
    out_ += kAlphabet[(v >> 6) & 0x3F];
    out_ += kAlphabet[v & 0x3F];
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    unsigned v = unsigned{data[i]} << 16;
    if (rest == 2) v |= unsigned{data[i + 1]} << 8;
    out_ += kAlphabet[(v >> 18) & 0x3F];
    out_ += kAlphabet[(v >> 12) & 0x3F];
    out_ += rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out_ += '=';
  }
  out_ += '"';
}

void Writer::time(std::chrono::system_clock::time_point t) {
  separate();
  if (t == zeroTime()) {
    out_ += "\"0001-01-01T00:00:00Z\"";
    return;
  }
  std::int64_t secs = 0;
  std::int64_t nanos = 0;
  splitTime(t, secs, nanos);
  std::tm tm{};
  long offset = 0;
  if (!base::LocalCivilTime(secs, tm, offset)) {
    ok_ = false;
    out_ += "null";
    return;
  }
  out_ += '"';
  fmt::format_to(std::back_inserter(out_), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  appendFraction(out_, nanos);
  appendOffset(out_, offset);
  out_ += '"';
}

void Writer::raw(std::string_view text) {
  std::string compacted = compact(text);
  separate();
  out_ += compacted.empty() ? std::string("null") : compacted;
}

std::string Writer::take() {
  std::string result = ok_ ? std::move(out_) : std::string();
  out_.clear();
  first_ = 0;
  depth_ = 0;
  first_deep_.clear();
  after_key_ = false;
  ok_ = true;
  return result;
}

std::chrono::system_clock::time_point Writer::zeroTime() { return {}; }

}  // namespace bridge::json
