// Unicode-aware upper-casing for the ranges client texts use, and the UTF-8 and hex primitives.
#include "base/text.h"

#include <cstdint>

namespace bridge::base {
namespace {

// Tests run from single exceptions to ranges, and the first match returns. A code point without a
// capital here comes back unchanged, so ToUpper can pass in whatever DecodeRune accepted.
char32_t upperRune(char32_t r) {
  if (r >= U'a' && r <= U'z') return r - 32;
  if (r == 0xB5) return 0x39C;                                  // micro sign → Greek capital mu
  // U+00F7, the division sign, sits among the letters but has no case. U+00E0 becomes U+00C0.
  if ((r >= 0xE0 && r <= 0xFE && r != 0xF7)) return r - 32;     // Latin-1 letters
  if (r == 0xFF) return 0x178;                                  // ÿ → Ÿ
  if (r == 0x131) return U'I';                                  // dotless i
  if (r == 0x17F) return U'S';                                  // long s
  if (r >= 0x100 && r <= 0x17E) {                               // Latin Extended-A pairs
    // In these two stretches the capitals are the odd code points (U+013A becomes U+0139); in the
    // others they are the even ones (U+0101 becomes U+0100). U+0138, U+0149 and U+0178 fall in
    // none and stay.
    const bool odd_upper = (r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E);
    if (odd_upper) return (r % 2 == 0) ? r - 1 : r;
    if (r >= 0x100 && r <= 0x137) return (r % 2 == 1) ? r - 1 : r;
    if (r >= 0x14A && r <= 0x177) return (r % 2 == 1) ? r - 1 : r;
    return r;
  }
  // Subtracting 32 from final sigma would give U+03A2, which is not a letter, hence its own line
  // below.
  if (r >= 0x3B1 && r <= 0x3C9 && r != 0x3C2) return r - 32;  // Greek small letters
  if (r == 0x3C2) return 0x3A3;                                 // final sigma
  if (r >= 0x430 && r <= 0x44F) return r - 32;                 // Cyrillic а..я
  if (r >= 0x450 && r <= 0x45F) return r - 80;                 // Cyrillic ѐ..џ
  return r;
}

}  // namespace

// The lead byte sets the length and the limits of the second byte; rune is written only on
// success.
std::size_t DecodeRune(std::string_view s, char32_t& rune) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t r = 0;
  // C0 and C1 could only start overlong forms, so they end in the last branch, as do stray
  // continuation bytes and F5 upwards.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    r = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    r = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    r = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // Must precede the loop, which reads s[1] to s[n - 1].
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    // Each byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    r = (r << 6) | (b & 0x3Fu);
  }
  rune = r;
  return n;
}

// The value is not checked, so the caller must pass a valid code point.
void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    // U+039C becomes CE 9C.
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out;
  // Enough for the whole result, since no mapping in upperRune needs more bytes than its source.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {  // command names: ASCII, no decoding needed
      out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      ++i;
      continue;
    }
    char32_t r = 0;
    const std::size_t n = DecodeRune(text.substr(i), r);
    // Moving on by a single byte lets decoding resume at the next one: FF 61 becomes FF 41.
    if (n == 0) {
      out += text[i++];
      continue;
    }
    AppendUtf8(out, upperRune(r));
    i += n;
  }
  return out;
}

}  // namespace bridge::base

namespace bridge::base {

std::string LogSafeText(std::string_view bytes, std::size_t max_bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string_view shown = bytes.substr(0, max_bytes);
  std::string out;
  out.reserve(shown.size() + 16);
  for (std::size_t i = 0; i < shown.size();) {
    char32_t rune = 0;
    std::size_t n = DecodeRune(shown.substr(i), rune);
    const bool printable = n > 0 && rune >= 0x20 && rune != 0x7f && rune != 0x2028 && rune != 0x2029;
    if (printable) {
      out.append(shown.substr(i, n));
    } else {
      if (n == 0) n = 1;  // not UTF-8: that one byte
      for (const char c : shown.substr(i, n)) {
        const auto b = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xf];
      }
    }
    i += n;
  }
  if (bytes.size() > max_bytes) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

bool LogSafe(std::string_view bytes, std::size_t max_bytes) {
  if (bytes.size() > max_bytes) return false;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) return false;
  }
  return true;
}

}  // namespace bridge::base
