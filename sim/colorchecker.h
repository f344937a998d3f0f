// The classic 24-patch colour checker chart: each patch's reflectance and published Lab value.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace bridge::sim {

inline constexpr int kCheckerStartNm = 380;
inline constexpr int kCheckerStepNm = 10;
inline constexpr std::size_t kCheckerBands = 36;  // 380 to 730 nm

struct ColorCheckerPatch {
  std::string_view name;  // as the chart's data sheet spells it: "dark skin" ... "black 2 (1.5 D)"
  std::array<double, kCheckerBands> reflectance;  // 1.0 for a perfect white
  double L, a, b;  // published CIELAB, D50, 2°
};

// The patches in chart order, 1 ("dark skin") to 24 ("black 2 (1.5 D)").
std::span<const ColorCheckerPatch> ColorCheckerPatches();

}  // namespace bridge::sim
