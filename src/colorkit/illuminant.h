// Illuminant and observer names, the parsing of the names clients send, and the reference white
// point of every illuminant and observer pair.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace bridge::colorkit {

// Names compared byte for byte: "A", "B", "C", "d50", "d65", "E", "F2", "F7", "F11" (daylight
// spelled with a lower-case d), and the observers "2°" and "10°" (the degree sign is U+00B0, the
// two UTF-8 bytes C2 B0).
using Illuminant = std::string;
using Observer = std::string;

inline constexpr char TwoDegree[] = "2\xC2\xB0";
inline constexpr char TenDegree[] = "10\xC2\xB0";

// The illuminants clients may name and that have spectral tables, in the order GenerateLabs uses.
// "E" has a white point but is not among them.
inline constexpr std::array<std::string_view, 8> AllIlluminants = {"A",  "B",  "C",   "F2",
                                                                    "F7", "F11", "d65", "d50"};
inline constexpr std::array<std::string_view, 2> AllObservers = {TwoDegree, TenDegree};

inline constexpr const char* ErrInvalidObserver = "invalid observer";
inline constexpr const char* ErrInvalidIlluminant = "invalid illuminant";
inline constexpr const char* ErrUnknownWhitePoint = "no white point for this illuminant and observer";

// "two_degree" and "2°" in any letter case give "2°"; "ten_degree" and "10°" give "10°"; anything
// else fails with "invalid observer" (callers then use their default).
base::Result<Observer> ParseObserver(std::string_view text);

// A name of AllIlluminants in any letter case, returned as the list spells it ("D65" gives "d65",
// "f11" gives "F11"); anything else, "E" included, fails with "invalid illuminant".
base::Result<Illuminant> ParseIlluminant(std::string_view text);

// A reference white [Xw, Yw, Zw] with Yw = 1.
struct WhitePoint {
  double X = 0;
  double Y = 0;
  double Z = 0;
};

// The white point of the pair, from the fixed table of the service (not recomputed from the
// spectral tables); nothing for a pair outside the table.
std::optional<WhitePoint> whitePointRef(std::string_view illuminant, std::string_view observer);

}  // namespace bridge::colorkit
