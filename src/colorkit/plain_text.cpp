// Plain text forms of numbers and Lab records.
#include "colorkit/plain_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "colorkit/lab_color.h"

namespace bridge::colorkit {

namespace {

// Digits without the point and the decimal exponent of the first digit, from the shortest
// scientific spelling ("-1.5e+06" gives "15", 6).
struct Shortest {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// Needs a finite v: the parsing relies on an 'e' in the text, which NaN and infinities lack, so
// plainNumber handles those first.
Shortest shortest(double v) {
  // The longest shortest-form double takes 24 characters, so to_chars cannot run out of room.
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  Shortest out;
  if (text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  // from_chars accepts a minus sign but not a plus, so the plus is skipped: "+06" is read from
  // "06", "-05" as it stands.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  out.exponent);
  return out;
}

std::string exponentForm(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  out += s.digits.front();
  // A single digit gets no point, giving "1e+06" and not "1.e+06".
  if (s.digits.size() > 1) out += "." + s.digits.substr(1);
  out += fmt::format("e{}{:02d}", s.exponent < 0 ? '-' : '+', std::abs(s.exponent));
  return out;
}

std::string decimalForm(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  // Places the point by padding or splitting the digits. "15" with exponent -3 gives pointAt -2
  // and "0.0015"; with exponent 3 it gives 4 and "1500"; "14269" with exponent 2 splits after
  // three digits into "142.69".
  const int pointAt = s.exponent + 1;  // digits before the point
  const auto digitCount = static_cast<int>(s.digits.size());
  if (pointAt <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-pointAt), '0') + s.digits;
  } else if (pointAt >= digitCount) {
    out += s.digits + std::string(static_cast<std::size_t>(pointAt - digitCount), '0');
  } else {
    const auto split = static_cast<std::size_t>(pointAt);
    out += s.digits.substr(0, split) + "." + s.digits.substr(split);
  }
  return out;
}

std::string nameOrNil(const std::string& name) { return name.empty() ? "<nil>" : name; }

}  // namespace

std::string plainNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Both zeros compare equal to 0, so signbit is what keeps the minus of -0.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  const Shortest s = shortest(v);
  // 999999 has exponent 5 and stays decimal, while 1000000 becomes "1e+06"; 0.0001 stays decimal,
  // while 0.00001 becomes "1e-05".
  if (s.exponent < -4 || s.exponent >= 6) return exponentForm(s);
  return decimalForm(s);
}

std::string plainText(const LabColor& lab) {
  // Doubled braces are fmt's escape for a literal brace, so the outer pair is printed around the
  // five fields.
  return fmt::format("{{{} {} {} {} {}}}", plainNumber(lab.L), plainNumber(lab.A),
                     plainNumber(lab.B), nameOrNil(lab.Illuminant), nameOrNil(lab.Observer));
}

}  // namespace bridge::colorkit
