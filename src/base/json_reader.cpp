// The request decoder: a small JSON scanner that keeps each member's literal text, and the
// getters that apply the decoding rules to those members.
#include "base/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/text.h"

namespace bridge::json {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character as error texts show it: 'x' for printable ASCII, otherwise its escape.
std::string quoteChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (b >= 0x20 && b < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02x}'", b);
}

// Scans JSON text without building values; records where things start and end.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  std::size_t pos() const { return pos_; }
  bool atEnd() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  const std::string& error() const { return error_; }

  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }

  bool fail(std::string_view context) {
    if (error_.empty()) {
      error_ = atEnd() ? std::string("unexpected end of JSON input")
                       : fmt::format("invalid character {} {}", quoteChar(peek()), context);
    }
    return false;
  }

  // Expects `c` after optional whitespace.
  bool expect(char c, std::string_view context) {
    skipSpace();
    if (atEnd() || peek() != c) return fail(context);
    ++pos_;
    return true;
  }

  bool scanString() {
    ++pos_;  // opening quote
    while (!atEnd()) {
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail("in string literal");
      if (c == '\\') {
        ++pos_;
        if (!scanEscape()) return false;
      } else {
        ++pos_;
      }
    }
    return fail("in string literal");
  }

  bool scanNumber() {
    if (peek() == '-') ++pos_;
    if (atEnd() || !isDigit(peek())) return fail("in numeric literal");
    if (peek() == '0') {
      ++pos_;
    } else {
      skipDigits();
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (atEnd() || !isDigit(peek())) return fail("after decimal point in numeric literal");
      skipDigits();
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (atEnd() || !isDigit(peek())) return fail("in exponent of numeric literal");
      skipDigits();
    }
    return true;
  }

  bool scanLiteral(std::string_view word) {
    for (char w : word) {
      if (atEnd() || peek() != w) return fail(fmt::format("in literal {}", word));
      ++pos_;
    }
    return true;
  }

  // Scans one complete value starting after optional whitespace. Nesting is tracked on an
  // explicit stack, so deep client input cannot exhaust the thread's stack.
  bool scanValue() {
    std::string stack;
    bool want_value = true;
    for (;;) {
      if (want_value) {
        skipSpace();
        if (atEnd()) return fail("");
        const char c = peek();
        if (c == '{' || c == '[') {
          ++pos_;
          skipSpace();
          if (!atEnd() && peek() == (c == '{' ? '}' : ']')) {
            ++pos_;
          } else {
            stack += c;
            if (c == '{' && !scanKey()) return false;
            continue;  // a member value or the first element follows
          }
        } else if (!scanScalar()) {
          return false;
        }
        want_value = false;
      }
      if (stack.empty()) return true;
      skipSpace();
      if (atEnd()) return fail("");
      const char c = peek();
      const bool in_object = stack.back() == '{';
      if (c == ',') {
        ++pos_;
        if (in_object && !scanKey()) return false;
        want_value = true;
      } else if (c == (in_object ? '}' : ']')) {
        ++pos_;
        stack.pop_back();
      } else {
        return fail(in_object ? "after object key:value pair" : "after array element");
      }
    }
  }

  // A key with its colon.
  bool scanKey() {
    skipSpace();
    if (atEnd() || peek() != '"') return fail("looking for beginning of object key string");
    if (!scanString()) return false;
    return expect(':', "after object key");
  }

 private:
  void skipDigits() {
    while (!atEnd() && isDigit(peek())) ++pos_;
  }

  bool scanEscape() {
    if (atEnd()) return fail("");
    const char e = peek();
    ++pos_;
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        return true;
      case 'u':
        for (int i = 0; i < 4; ++i) {
          if (atEnd() || hexValue(peek()) < 0) return fail("in \\u hexadecimal character escape");
          ++pos_;
        }
        return true;
      default:
        --pos_;
        return fail("in string escape code");
    }
  }

  bool scanScalar() {
    switch (peek()) {
      case '"': return scanString();
      case 't': return scanLiteral("true");
      case 'f': return scanLiteral("false");
      case 'n': return scanLiteral("null");
      default: break;
    }
    if (peek() == '-' || isDigit(peek())) return scanNumber();
    return fail("looking for beginning of value");
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
};

constexpr char32_t kReplacement = 0xFFFD;

// The four hex digits after "\u" at s[i], or -1.
long readU4(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Decodes the \u escape at s[i] (a surrogate pair when one follows) and returns the bytes used.
// A lone surrogate decodes to U+FFFD.
std::size_t unescapeU(std::string_view s, std::size_t i, std::string& out) {
  const long r = readU4(s, i);
  if (r >= 0xD800 && r < 0xDC00) {
    const long r2 = readU4(s, i + 6);
    if (r2 >= 0xDC00 && r2 < 0xE000) {
      base::AppendUtf8(out, static_cast<char32_t>(0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00)));
      return 12;
    }
  }
  base::AppendUtf8(out, (r >= 0xD800 && r < 0xE000) || r < 0 ? kReplacement : static_cast<char32_t>(r));
  return 6;
}

char shortEscape(char e) {
  switch (e) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return e;  // " \ /
  }
}

// The content of a scanned string literal (quotes included in `lit`), with invalid UTF-8 bytes
// decoded as U+FFFD each.
std::string unquote(std::string_view lit) {
  const std::string_view s = lit.substr(1, lit.size() - 2);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      if (s[i + 1] == 'u') {
        i += unescapeU(s, i, out);
      } else {
        out += shortEscape(s[i + 1]);
        i += 2;
      }
    } else if (static_cast<unsigned char>(c) < 0x80) {
      std::size_t run = i + 1;  // a run of plain ASCII is copied in one go
      while (run < s.size() && s[run] != '\\' && static_cast<unsigned char>(s[run]) < 0x80) ++run;
      out.append(s.substr(i, run - i));
      i = run;
    } else {
      char32_t r = 0;
      const std::size_t n = base::DecodeRune(s.substr(i), r);
      if (n == 0) {
        base::AppendUtf8(out, kReplacement);
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
    }
  }
  return out;
}

// The Unicode simple case folding of a rune onto one representative (lower case), for the
// alphabets keys are written in, including the non-ASCII runes that fold onto ASCII letters.
char32_t foldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  switch (r) {
    case 0x212A: return 'k';      // KELVIN SIGN
    case 0x017F: return 's';      // LATIN SMALL LETTER LONG S
    case 0x212B: return 0x00E5;   // ANGSTROM SIGN
    case 0x00B5: return 0x03BC;   // MICRO SIGN
    case 0x0178: return 0x00FF;
    case 0x1E9E: return 0x00DF;
    case 0x03C2: return 0x03C3;   // final sigma
    case 0x03D0: return 0x03B2;
    case 0x03D1: return 0x03B8;
    case 0x03D5: return 0x03C6;
    case 0x03D6: return 0x03C0;
    case 0x03F0: return 0x03BA;
    case 0x03F1: return 0x03C1;
    case 0x03F5: return 0x03B5;
    case 0x0345: case 0x1FBE: return 0x03B9;
    case 0x0386: return 0x03AC;
    case 0x038C: return 0x03CC;
    case 0x04C0: return 0x04CF;
    default: break;
  }
  const auto pair = [r](char32_t lo, char32_t hi, bool even_upper) -> char32_t {
    if (r < lo || r > hi) return 0;
    return ((r % 2 == 0) == even_upper) ? r + 1 : r;
  };
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 32;
  if (r == 0x130 || r == 0x131 || r == 0x138 || r == 0x149) return r;  // no simple fold
  for (const auto& [lo, hi, even] : {std::tuple{0x100u, 0x137u, true}, {0x139u, 0x148u, false},
                                     {0x14Au, 0x177u, true}, {0x179u, 0x17Eu, false},
                                     {0x460u, 0x481u, true}, {0x48Au, 0x4BFu, true},
                                     {0x4C1u, 0x4CEu, false}, {0x4D0u, 0x52Fu, true},
                                     {0x1E00u, 0x1E95u, true}, {0x1EA0u, 0x1EFFu, true}}) {
    if (const char32_t f = pair(lo, hi, even)) return f;
  }
  if (r >= 0x388 && r <= 0x38A) return r + 37;
  if (r >= 0x38E && r <= 0x38F) return r + 63;
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  if (r >= 0x410 && r <= 0x42F) return r + 32;
  if (r >= 0x531 && r <= 0x556) return r + 48;
  if (r >= 0xFF21 && r <= 0xFF3A) return r + 32;
  return r;
}

// The next rune of s from i (U+FFFD for an invalid byte), advancing i.
char32_t nextRune(std::string_view s, std::size_t& i) {
  char32_t r = 0;
  const std::size_t n = base::DecodeRune(s.substr(i), r);
  i += n == 0 ? 1 : n;
  return n == 0 ? kReplacement : r;
}

// The elements of an array's literal text; false when the text is not an array.
bool splitArray(std::string_view raw, std::vector<std::string_view>& elements) {
  Scanner sc(raw);
  if (!sc.expect('[', "")) return false;
  sc.skipSpace();
  if (!sc.atEnd() && sc.peek() == ']') return true;
  for (;;) {
    sc.skipSpace();
    const std::size_t start = sc.pos();
    if (!sc.scanValue()) return false;
    elements.push_back(raw.substr(start, sc.pos() - start));
    sc.skipSpace();
    if (sc.atEnd()) return false;
    const char c = sc.peek();
    if (c == ']') return true;
    if (c != ',') return false;
    sc.expect(',', "");
  }
}

bool isNumberText(std::string_view raw) { return !raw.empty() && (raw[0] == '-' || isDigit(raw[0])); }

// A JSON number as a double. Out of range upwards fails; a value too small for a double is 0.
bool parseNumber(std::string_view raw, double& out) {
  if (!isNumberText(raw)) return false;
  double v = 0;
  const auto res = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (res.ec == std::errc()) {
    out = v;
    return true;
  }
  if (res.ec != std::errc::result_out_of_range) return false;
  const std::string copy(raw);
  const double s = std::strtod(copy.c_str(), nullptr);  // overflow gives ±HUGE_VAL
  if (s == HUGE_VAL || s == -HUGE_VAL) return false;
  out = s;
  return true;
}

// Reads the members of the object that starts at the scanner's position (after whitespace),
// keeping each value's literal text.
bool readMembers(Scanner& sc, std::string_view text, std::vector<ObjectReader::Member>& members) {
  if (!sc.expect('{', "looking for beginning of value")) return false;
  sc.skipSpace();
  if (!sc.atEnd() && sc.peek() == '}') return sc.expect('}', "");
  for (;;) {
    sc.skipSpace();
    const std::size_t key_start = sc.pos();
    if (!sc.scanKey()) return false;
    const std::string_view key_part = text.substr(key_start, sc.pos() - key_start);
    const std::string_view key_lit = key_part.substr(0, key_part.rfind('"') + 1);
    sc.skipSpace();
    const std::size_t value_start = sc.pos();
    if (!sc.scanValue()) return false;
    members.push_back({unquote(key_lit), std::string(text.substr(value_start, sc.pos() - value_start))});
    sc.skipSpace();
    if (sc.atEnd()) return sc.fail("");
    if (sc.peek() == '}') return sc.expect('}', "");
    if (!sc.expect(',', "after object key:value pair")) return false;
  }
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {  // fast path: both ASCII
      if (foldRune(ca) != foldRune(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    if (foldRune(nextRune(a, i)) != foldRune(nextRune(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

base::Result<ObjectReader> ObjectReader::parse(std::string_view text) {
  Scanner sc(text);
  ObjectReader reader;
  sc.skipSpace();
  if (sc.atEnd()) return base::Error("unexpected end of JSON input");
  if (sc.peek() == 'n') {
    if (!sc.scanLiteral("null")) return base::Error(sc.error());
    reader.null_ = true;
  } else if (sc.peek() == '{') {
    if (!readMembers(sc, text, reader.members_)) return base::Error(sc.error());
  } else {
    // Syntax errors first, as a decoder that validates before decoding reports them.
    if (!sc.scanValue()) return base::Error(sc.error());
    sc.skipSpace();
    if (!sc.atEnd()) {
      sc.fail("after top-level value");
      return base::Error(sc.error());
    }
    return base::Error("cannot decode a JSON value other than an object");
  }
  sc.skipSpace();
  if (!sc.atEnd()) {
    sc.fail("after top-level value");
    return base::Error(sc.error());
  }
  return reader;
}

template <class Apply>
bool ObjectReader::forEach(std::string_view name, Apply apply) const {
  for (const Member& m : members_) {
    if (!equalFold(m.key, name) || m.raw == "null") continue;
    if (!apply(std::string_view(m.raw))) return false;
  }
  return true;
}

bool ObjectReader::text(std::string_view name, std::string& out) const {
  return forEach(name, [&](std::string_view raw) {
    if (raw.empty() || raw[0] != '"') return false;
    out = unquote(raw);
    return true;
  });
}

bool ObjectReader::number(std::string_view name, double& out) const {
  return forEach(name, [&](std::string_view raw) { return parseNumber(raw, out); });
}

bool ObjectReader::integer(std::string_view name, std::int64_t& out) const {
  return forEach(name, [&](std::string_view raw) {
    if (!isNumberText(raw) || raw.find_first_of(".eE") != std::string_view::npos) return false;
    std::int64_t v = 0;
    const auto res = std::from_chars(raw.data(), raw.data() + raw.size(), v);
    if (res.ec != std::errc() || res.ptr != raw.data() + raw.size()) return false;
    out = v;
    return true;
  });
}

bool ObjectReader::boolean(std::string_view name, bool& out) const {
  return forEach(name, [&](std::string_view raw) {
    if (raw != "true" && raw != "false") return false;
    out = raw == "true";
    return true;
  });
}

bool ObjectReader::numbers(std::string_view name, std::vector<double>& out) const {
  return forEach(name, [&](std::string_view raw) {
    std::vector<std::string_view> elements;
    if (!splitArray(raw, elements)) return false;
    std::vector<double> values(elements.size(), 0.0);
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // A null element stays 0, as it would in a freshly grown list.
      if (elements[i] != "null" && !parseNumber(elements[i], values[i])) return false;
    }
    out = std::move(values);
    return true;
  });
}

bool ObjectReader::object(std::string_view name, std::optional<ObjectReader>& out) const {
  return forEach(name, [&](std::string_view raw) {
    if (raw.empty() || raw[0] != '{') return false;
    ObjectReader inner;
    Scanner sc(raw);
    if (!readMembers(sc, raw, inner.members_)) return false;
    if (!out) {
      out = std::move(inner);
    } else {
      // A repeated object decodes into the same record: its members come after the earlier ones.
      out->null_ = false;
      for (Member& m : inner.members_) out->members_.push_back(std::move(m));
    }
    return true;
  });
}

std::optional<std::string> ObjectReader::raw(std::string_view name) const {
  std::optional<std::string> found;
  for (const Member& m : members_) {
    if (equalFold(m.key, name)) found = m.raw;
  }
  return found;
}

}  // namespace bridge::json
