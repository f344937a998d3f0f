// The JSON decoder: a scanner that records where every value starts and ends, the conversions of
// those literal texts, and the request getters that apply the client decoding rules to members.
#include "base/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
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

long readU4(std::string_view s, std::size_t i);
bool parseNumber(std::string_view raw, double& out);

// Node::count of a number without fraction or exponent (scalars have no elements to count).
constexpr std::uint32_t kIntegral = 1;

}  // namespace

// Scans JSON text into a Document's nodes. Error texts name the first problem the way client
// decoders have always reported it.
class Parser {
 public:
  Parser(std::string_view s, Strings strings, Document::Nodes* nodes)
      : s_(s), strict_(strings == Strings::Strict), nodes_(nodes) {}

  bool atEnd() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  const std::string& error() const { return error_; }

  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }

  void skipByteOrderMark() {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  bool fail(std::string_view context) {
    if (error_.empty()) {
      error_ = atEnd() ? std::string("unexpected end of JSON input")
                       : fmt::format("invalid character {} {}", quoteChar(peek()), context);
    }
    return false;
  }

  // Scans one complete value starting after optional whitespace, appending its nodes. Open
  // containers are kept on a heap stack, so deep input cannot exhaust the thread's stack.
  bool value() {
    struct Open {
      std::uint32_t index;  // of the container's node
      std::uint32_t count;  // elements or members so far
      bool object;
    };
    // The arrays and objects not yet closed, innermost last (on the stack for shallow texts).
    boost::container::small_vector<Open, 8> open;
    bool want_value = true;
    for (;;) {
      if (want_value) {
        skipSpace();
        if (atEnd()) return fail("");
        const char c = peek();
        const std::size_t start = pos_;
        if (!open.empty()) ++open.back().count;
        if (c == '{' || c == '[') {
          ++pos_;
          const std::uint32_t index = emit(start, 0);
          skipSpace();
          if (!atEnd() && peek() == (c == '{' ? '}' : ']')) {
            ++pos_;
            close(index, 0);
          } else {
            open.push_back({index, 0, c == '{'});
            if (c == '{' && !key()) return false;
            continue;  // a member value or the first element follows
          }
        } else {
          integral_ = false;
          if (!scalar()) return false;
          emit(start, integral_ ? kIntegral : 0);
        }
        want_value = false;
      }
      if (open.empty()) return true;
      skipSpace();
      if (atEnd()) return fail("");
      const char c = peek();
      const bool in_object = open.back().object;
      if (c == ',') {
        ++pos_;
        if (in_object && !key()) return false;
        want_value = true;
      } else if (c == (in_object ? '}' : ']')) {
        ++pos_;
        close(open.back().index, open.back().count);
        open.pop_back();
      } else {
        return fail(in_object ? "after object key:value pair" : "after array element");
      }
    }
  }

 private:
  std::uint32_t emit(std::size_t start, std::uint32_t count) {
    const auto index = static_cast<std::uint32_t>(nodes_->size());
    nodes_->push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(pos_),
                       index + 1, count});
    return index;
  }

  void close(std::uint32_t index, std::uint32_t count) {
    Document::Node& n = (*nodes_)[index];
    n.end = static_cast<std::uint32_t>(pos_);
    n.after = static_cast<std::uint32_t>(nodes_->size());
    n.count = count;
  }

  // A key (a node of its own) with its colon.
  bool key() {
    skipSpace();
    if (atEnd() || peek() != '"') return fail("looking for beginning of object key string");
    const std::size_t start = pos_;
    if (!string()) return false;
    emit(start, 0);
    return expect(':', "after object key");
  }

  bool expect(char c, std::string_view context) {
    skipSpace();
    if (atEnd() || peek() != c) return fail(context);
    ++pos_;
    return true;
  }

  bool string() {
    ++pos_;  // opening quote
    while (!atEnd()) {
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20) return fail("in string literal");
      if (c == '\\') {
        ++pos_;
        if (!escape()) return false;
      } else if (b >= 0x80 && strict_) {
        char32_t rune = 0;
        const std::size_t n = base::DecodeRune(s_.substr(pos_), rune);
        if (n == 0) return fail("in string literal");
        pos_ += n;
      } else {
        ++pos_;
      }
    }
    return fail("in string literal");
  }

  // Scans a number, noting in `integral_` whether it has neither fraction nor exponent. A strict
  // text holds no number beyond a double's range; only numbers at or above 1e308 are converted
  // to check that, so the rest are converted once, when they are read.
  bool number() {
    const char* const begin = s_.data();
    const char* const end = begin + s_.size();
    const char* const start = begin + pos_;
    const char* p = start;
    const auto failAt = [&](const char* at, std::string_view context) {
      pos_ = static_cast<std::size_t>(at - begin);
      return fail(context);
    };
    const auto digits = [&] {
      const char* from = p;
      while (p < end && isDigit(*p)) ++p;
      return p - from;
    };
    if (*p == '-') ++p;
    if (p == end || !isDigit(*p)) return failAt(p, "in numeric literal");
    std::ptrdiff_t magnitude = 1;  // the number is below 10^magnitude
    if (*p == '0') {
      ++p;
    } else {
      magnitude = digits();
    }
    integral_ = true;
    if (p < end && *p == '.') {
      ++p;
      integral_ = false;
      if (digits() == 0) return failAt(p, "after decimal point in numeric literal");
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      integral_ = false;
      const bool negative = p < end && *p == '-';
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p == end || !isDigit(*p)) return failAt(p, "in exponent of numeric literal");
      std::ptrdiff_t exponent = 0;
      for (; p < end && isDigit(*p); ++p) {
        if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
      }
      magnitude += negative ? -exponent : exponent;
    }
    double ignored = 0;
    if (strict_ && magnitude > 308 &&
        !parseNumber(std::string_view(start, static_cast<std::size_t>(p - start)), ignored)) {
      return failAt(start, "in numeric literal");
    }
    pos_ = static_cast<std::size_t>(p - begin);
    return true;
  }

  bool literal(std::string_view word) {
    for (char w : word) {
      if (atEnd() || peek() != w) return fail(fmt::format("in literal {}", word));
      ++pos_;
    }
    return true;
  }

  bool escape() {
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
        return !strict_ || surrogatesPaired();
      default:
        --pos_;
        return fail("in string escape code");
    }
  }

  // Strict strings: the \u escape just read is no surrogate, or a high one followed by a low one
  // (which this consumes).
  bool surrogatesPaired() {
    const long r = readU4(s_, pos_ - 6);
    if (r >= 0xDC00 && r < 0xE000) return fail("in \\u hexadecimal character escape");
    if (r < 0xD800 || r >= 0xDC00) return true;
    const long r2 = readU4(s_, pos_);
    if (r2 < 0xDC00 || r2 >= 0xE000) return fail("in \\u hexadecimal character escape");
    pos_ += 6;
    return true;
  }

  bool scalar() {
    switch (peek()) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: break;
    }
    if (peek() == '-' || isDigit(peek())) return number();
    return fail("looking for beginning of value");
  }

  std::string_view s_;
  bool strict_;
  Document::Nodes* nodes_;
  std::size_t pos_ = 0;
  bool integral_ = false;  // the last scalar was a number without fraction or exponent
  std::string error_;
};

namespace {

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


// An integral literal within int64.
bool isIntegralText(std::string_view raw) {
  return isNumberText(raw) && std::none_of(raw.begin(), raw.end(), [](char c) {
           return c == '.' || c == 'e' || c == 'E';
         });
}

bool parseInteger(std::string_view raw, std::int64_t& out) {
  if (!isIntegralText(raw)) return false;
  std::int64_t v = 0;
  const auto res = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (res.ec != std::errc() || res.ptr != raw.data() + raw.size()) return false;
  out = v;
  return true;
}

// The bytes between a string literal's quotes, when it holds no escape (else nothing).
std::optional<std::string_view> plainContent(std::string_view lit) {
  const std::string_view s = lit.substr(1, lit.size() - 2);
  if (s.find('\\') != std::string_view::npos) return std::nullopt;
  return s;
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

// Document and Value.

base::Result<Document> Document::parse(std::string_view text, Strings strings) {
  if (text.size() >= UINT32_MAX) return base::Error("JSON text too large");
  Document doc;
  doc.text_ = text;
  // About one value per dozen bytes in packages and client lines alike: one allocation at most,
  // none for a short line.
  if (const std::size_t expected = text.size() / 12 + 4; expected > doc.nodes_.capacity()) {
    doc.nodes_.reserve(expected);
  }
  Parser p(text, strings, &doc.nodes_);
  if (strings == Strings::Strict) p.skipByteOrderMark();
  if (!p.value()) return base::Error(p.error());
  p.skipSpace();
  // Package files have always been read up to the first NUL byte after their value.
  const bool nul_ends = strings == Strings::Strict && !p.atEnd() && p.peek() == '\0';
  if (!p.atEnd() && !nul_ends) {
    p.fail("after top-level value");
    return base::Error(p.error());
  }
  return doc;
}

bool Value::boolean(bool& out) const {
  if (kind() != Kind::Boolean) return false;
  out = raw()[0] == 't';
  return true;
}

bool Value::text(std::string& out) const {
  if (kind() != Kind::String) return false;
  out = unquote(raw());
  return true;
}

bool Value::number(double& out) const { return parseNumber(raw(), out); }

bool Value::integral() const {
  return kind() == Kind::Number && doc_->nodes_[index_].count == kIntegral;
}

bool Value::integer(std::int64_t& out) const { return integral() && parseInteger(raw(), out); }

bool Value::finiteNumber(double& out) const {
  if (kind() != Kind::Number) return false;
  const std::string_view r = raw();
  if (integral()) {
    // Integers within 64 bits (signed, or unsigned when positive) convert exactly as the
    // integer would; anything longer is read as a double like any other number.
    std::int64_t i = 0;
    if (auto [ptr, ec] = std::from_chars(r.data(), r.data() + r.size(), i); ec == std::errc()) {
      out = static_cast<double>(i);
      return true;
    }
    std::uint64_t u = 0;
    if (auto [ptr, ec] = std::from_chars(r.data(), r.data() + r.size(), u); ec == std::errc()) {
      out = static_cast<double>(u);
      return true;
    }
  }
  double v = 0;
  const auto [ptr, ec] = std::from_chars(r.data(), r.data() + r.size(), v);
  if (ec != std::errc() && !parseNumber(r, v)) return false;  // out of range either way
  if (!std::isfinite(v)) return false;
  out = v;
  return true;
}

std::size_t Value::size() const {
  const Kind k = kind();
  return k == Kind::Array || k == Kind::Object ? doc_->nodes_[index_].count : 0;
}

Value::Iterator Value::Range::begin() const { return Iterator(doc, first, members); }
Value::Iterator Value::Range::end() const { return Iterator(doc, last, members); }

Value::Range Value::elements() const {
  if (kind() != Kind::Array) return {doc_, 0, 0, false};
  return {doc_, index_ + 1, doc_->nodes_[index_].after, false};
}

Value::Range Value::keys() const {
  if (kind() != Kind::Object) return {doc_, 0, 0, true};
  return {doc_, index_ + 1, doc_->nodes_[index_].after, true};
}

Value Value::memberValue(Value key) { return Value(key.doc_, key.index_ + 1); }

std::string_view Value::keyText(std::string& scratch) const {
  const std::string_view lit = raw();
  if (auto plain = plainContent(lit)) return *plain;
  scratch = unquote(lit);
  return scratch;
}

std::optional<Value> Value::member(std::string_view name) const {
  std::optional<Value> exact;
  std::optional<Value> folded;
  std::string scratch;
  std::string folded_key;  // the key of `folded`, unescaped
  for (Value key : keys()) {
    const std::string_view k = key.keyText(scratch);
    if (k == name) {
      exact = memberValue(key);
    } else if (!exact && equalFold(k, name) && (!folded || k >= folded_key)) {
      folded = memberValue(key);
      folded_key.assign(k);
    }
  }
  return exact ? exact : folded;
}

// ObjectReader.

std::optional<ObjectReader> ObjectReader::of(Value value) {
  ObjectReader reader;
  if (value.isNull()) {
    reader.null_ = true;
  } else if (value.kind() == Value::Kind::Object) {
    reader.objects_.push_back(value);
  } else {
    return std::nullopt;
  }
  return reader;
}

base::Result<ObjectReader> ObjectReader::parse(std::string_view text) {
  auto doc = Document::parse(text, Strings::Lenient);
  if (!doc.ok()) return doc.error();
  auto owned = std::make_shared<const Document>(std::move(doc).value());
  std::optional<ObjectReader> reader = of(owned->root());
  if (!reader) return base::Error("cannot decode a JSON value other than an object");
  reader->owned_ = std::move(owned);
  return std::move(*reader);
}

namespace {

// Applies `apply` to every non-null member value matching `name`, in order; false as soon as one
// application fails.
template <class Apply>
bool applyMatching(const ObjectReader& reader, std::string_view name, Apply apply) {
  return reader.forEachMember([&](std::string_view key, Value value) {
    if (!equalFold(key, name) || value.isNull()) return true;
    return apply(value);
  });
}

}  // namespace

bool ObjectReader::text(std::string_view name, std::string& out) const {
  return applyMatching(*this, name, [&](Value v) { return v.text(out); });
}

bool ObjectReader::number(std::string_view name, double& out) const {
  return applyMatching(*this, name, [&](Value v) { return v.number(out); });
}

bool ObjectReader::integer(std::string_view name, std::int64_t& out) const {
  return applyMatching(*this, name, [&](Value v) { return parseInteger(v.raw(), out); });
}

bool ObjectReader::boolean(std::string_view name, bool& out) const {
  return applyMatching(*this, name, [&](Value v) { return v.boolean(out); });
}

bool ObjectReader::numbers(std::string_view name, std::vector<double>& out) const {
  return applyMatching(*this, name, [&](Value v) {
    if (v.kind() != Value::Kind::Array) return false;
    std::vector<double> values;
    values.reserve(v.size());
    for (Value e : v.elements()) {
      // A null element stays 0, as it would in a freshly grown list.
      double d = 0;
      if (!e.isNull() && !e.number(d)) return false;
      values.push_back(d);
    }
    out = std::move(values);
    return true;
  });
}

bool ObjectReader::object(std::string_view name, std::optional<ObjectReader>& out) const {
  return applyMatching(*this, name, [&](Value v) {
    if (v.kind() != Value::Kind::Object) return false;
    if (!out) out.emplace();
    out->null_ = false;
    out->objects_.push_back(v);
    // The nested reader reads the same Document: it keeps it too when this reader owns it.
    if (owned_) out->owned_ = owned_;
    return true;
  });
}

std::optional<std::string_view> ObjectReader::raw(std::string_view name) const {
  std::optional<std::string_view> found;
  forEachMember([&](std::string_view key, Value value) {
    if (equalFold(key, name)) found = value.raw();
    return true;
  });
  return found;
}

std::vector<ObjectReader::Member> ObjectReader::members() const {
  std::vector<Member> members;
  forEachMember([&](std::string_view key, Value value) {
    members.push_back({std::string(key), value.raw()});
    return true;
  });
  return members;
}

}  // namespace bridge::json
