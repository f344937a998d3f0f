// json::Writer: our JSON encoder with the wire rules every client relies on: fields in the order
// they are written, no whitespace, shortest round-trip numbers (exponent form below 1e-6 and from
// 1e21, "1e-7" not "1e-07", negative zero as -0), HTML-safe escapes (\u003c \u003e \u0026),
// \u2028/\u2029 escaped, invalid UTF-8 as \ufffd, byte lists as standard base64, times as RFC 3339.
// Commas between members and elements are inserted by the writer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bridge::json {

class Writer {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The key of the next member of the current object.
  void key(std::string_view k);

  void string(std::string_view s);
  // A floating value; a value that is not finite marks the writer failed (see ok()).
  void number(double v);
  void integer(std::int64_t v);
  void unsignedInteger(std::uint64_t v);
  void boolean(bool b);
  void null();
  // A byte list: one base64 text (standard alphabet, with padding).
  void bytes(std::span<const std::uint8_t> data);
  // A point in time as RFC 3339 with up to nine fraction digits, trailing zeros dropped, written
  // in the local time zone of the process with its offset ("Z" when the offset is zero). The zero
  // time_point (the epoch of the "no time" value, see zeroTime()) is written 0001-01-01T00:00:00Z.
  void time(std::chrono::system_clock::time_point t);
  // Raw JSON text echoed from a client: compacted (insignificant whitespace removed) with the
  // escapes above applied. Empty text is written as null. REQUIRES: `text` is valid JSON.
  void raw(std::string_view text);

  // False once a non-finite number was written; the encoded message is then empty text.
  bool ok() const { return ok_; }
  // The text so far, or empty text when !ok(). Leaves the writer empty.
  std::string take();
  const std::string& text() const { return out_; }

  // The "no time" value written as 0001-01-01T00:00:00Z: the default-constructed time_point, so
  // a record's time field that was never set reads as "no time". (The instant 1970-01-01T00:00:00Z
  // itself is therefore not writable; no device reports it.)
  static std::chrono::system_clock::time_point zeroTime();

 private:
  void separate();  // a comma before a value or key where one is due
  void open();
  void close();

  std::string out_;
  // Per open container, innermost in the lowest bit: no member written yet. Messages nest a few
  // levels; deeper ones (up to any depth) keep the outer levels in `first_deep_`.
  std::uint64_t first_ = 0;
  unsigned depth_ = 0;
  std::vector<bool> first_deep_;
  bool after_key_ = false;
  bool ok_ = true;
};

// Text written as a JSON string literal with the rules above (quotes included), appended to out.
void appendQuoted(std::string& out, std::string_view s);
// Shortest round-trip spelling of a finite double with the exponent rules above.
std::string formatNumber(double v);
void appendNumber(std::string& out, double v);
// Compacts JSON text: drops insignificant whitespace and applies the escapes above inside strings.
// REQUIRES: valid JSON.
std::string compact(std::string_view text);

}  // namespace bridge::json
