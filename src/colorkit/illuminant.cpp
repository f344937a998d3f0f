// Illuminant and observer names and the white point table.
#include "colorkit/illuminant.h"

#include <cstddef>

namespace bridge::colorkit {

namespace {

struct WhitePointEntry {
  std::string_view illuminant;
  std::string_view observer;
  WhitePoint white;
};

// These are the white points stored results were computed with; they are deliberately not the
// sums of the spectral tables.
constexpr std::array<WhitePointEntry, 18> whitePointRefMap = {{
    {"A", TwoDegree, {1.0985, 1.0, 0.35585}},
    {"A", TenDegree, {1.11142, 1.0, 0.3519978}},
    {"B", TwoDegree, {0.99072, 1.0, 0.85223}},
    {"B", TenDegree, {0.99177, 1.0, 0.84349}},
    {"C", TwoDegree, {0.98074, 1.0, 1.18232}},
    {"C", TenDegree, {0.97286, 1.0, 1.16145}},
    {"d50", TwoDegree, {0.96422, 1.0, 0.82521}},
    {"d50", TenDegree, {0.9672, 1.0, 0.81427}},
    {"d65", TwoDegree, {0.95047, 1.0, 1.08883}},
    {"d65", TenDegree, {0.94811, 1.0, 1.07304}},
    {"E", TwoDegree, {1.0, 1.0, 1.0}},
    {"E", TenDegree, {1.0, 1.0, 1.0}},
    {"F2", TwoDegree, {0.99186, 1.0, 0.67393}},
    {"F2", TenDegree, {1.03245, 1.0, 0.6899}},
    {"F7", TwoDegree, {0.95041, 1.0, 1.08747}},
    {"F7", TenDegree, {0.9578, 1.0, 1.07618}},
    {"F11", TwoDegree, {1.00962, 1.0, 0.6435}},
    {"F11", TenDegree, {1.038197, 1.0, 0.6556}},
}};

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Upper-cases ASCII letters and leaves every other byte alone. For the names we accept this is
// exactly full Unicode upper-casing: no non-ASCII character upper-cases to the letters of
// TWO_DEGREE or TEN_DEGREE (only ı→I, ſ→S, ß→SS and ligatures such as ﬁ→FI reach ASCII at all),
// nothing maps onto a digit or the degree sign, and the degree sign has no upper case.
std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

// Case-insensitive comparison: ASCII folding is exact here for the same reason; the only
// non-ASCII characters that fold onto ASCII letters do so onto k and s, which no illuminant has.
bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace

base::Result<Observer> ParseObserver(std::string_view text) {
  const std::string upper = upperCase(text);
  if (upper == "TWO_DEGREE" || upper == TwoDegree) return Observer(TwoDegree);
  if (upper == "TEN_DEGREE" || upper == TenDegree) return Observer(TenDegree);
  return base::Error(ErrInvalidObserver);
}

base::Result<Illuminant> ParseIlluminant(std::string_view text) {
  for (std::string_view name : AllIlluminants) {
    if (equalFoldAscii(text, name)) return Illuminant(name);
  }
  return base::Error(ErrInvalidIlluminant);
}

std::optional<WhitePoint> whitePointRef(std::string_view illuminant, std::string_view observer) {
  for (const WhitePointEntry& entry : whitePointRefMap) {
    if (entry.illuminant == illuminant && entry.observer == observer) return entry.white;
  }
  return std::nullopt;
}

}  // namespace bridge::colorkit
