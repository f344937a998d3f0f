// Unicode-aware upper-casing for the ranges client texts use.
#include "base/text.h"

#include <cstdint>

namespace bridge::base {
namespace {

// Decodes one UTF-8 rune at text[i]; returns its length, or 0 when the bytes are not valid UTF-8.
std::size_t decodeRune(std::string_view text, std::size_t i, char32_t& rune) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[i + k]);
    return (b & 0xC0U) == 0x80U ? static_cast<int>(b & 0x3FU) : -1;
  };
  if (b0 < 0x80U) {
    rune = b0;
    return 1;
  }
  if ((b0 & 0xE0U) == 0xC0U && b0 >= 0xC2U) {
    const int c1 = cont(1);
    if (c1 < 0) return 0;
    rune = (static_cast<char32_t>(b0 & 0x1FU) << 6) | static_cast<char32_t>(c1);
    return 2;
  }
  if ((b0 & 0xF0U) == 0xE0U) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 < 0 || c2 < 0) return 0;
    rune = (static_cast<char32_t>(b0 & 0x0FU) << 12) | (static_cast<char32_t>(c1) << 6) |
           static_cast<char32_t>(c2);
    return rune >= 0x800 && (rune < 0xD800 || rune > 0xDFFF) ? 3 : 0;
  }
  return 0;  // 4-byte runes have no case mapping we need; keep their bytes as they are
}


char32_t upperRune(char32_t r) {
  if (r >= U'a' && r <= U'z') return r - 32;
  if (r == 0xB5) return 0x39C;                                  // micro sign → Greek capital mu
  if ((r >= 0xE0 && r <= 0xFE && r != 0xF7)) return r - 32;     // Latin-1 letters
  if (r == 0xFF) return 0x178;                                  // ÿ → Ÿ
  if (r == 0x131) return U'I';                                  // dotless i
  if (r == 0x17F) return U'S';                                  // long s
  if (r >= 0x100 && r <= 0x17E) {                               // Latin Extended-A pairs
    const bool odd_upper = (r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E);
    if (odd_upper) return (r % 2 == 0) ? r - 1 : r;
    if (r >= 0x100 && r <= 0x137) return (r % 2 == 1) ? r - 1 : r;
    if (r >= 0x14A && r <= 0x177) return (r % 2 == 1) ? r - 1 : r;
    return r;
  }
  if (r >= 0x3B1 && r <= 0x3C9 && r != 0x3C2) return r - 32;  // Greek small letters
  if (r == 0x3C2) return 0x3A3;                                 // final sigma
  if (r >= 0x430 && r <= 0x44F) return r - 32;                 // Cyrillic а..я
  if (r >= 0x450 && r <= 0x45F) return r - 80;                 // Cyrillic ѐ..џ
  return r;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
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

std::string ToUpper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {  // command names: ASCII, no decoding needed
      out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      ++i;
      continue;
    }
    char32_t r = 0;
    const std::size_t n = decodeRune(text, i, r);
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
