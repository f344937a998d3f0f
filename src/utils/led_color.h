// LedColor: a colour of the tethrin's LED as red, green, blue (each 0..255), its conversion to the
// percentages the LED command carries, and the three colours the service shows: Blue marks a
// peripheral heartbeat, Cyan a scan, Purple discovery.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace bridge::utils {

struct LedColor {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;

  // The components as the LED command wants them: each c / 255 * 100 rounded half away from
  // zero, so 0 gives 0 and 255 gives 100; red, green, blue in wire order.
  std::array<std::uint8_t, 3> Values() const {
    return {percent(Red), percent(Green), percent(Blue)};
  }
  friend bool operator==(const LedColor&, const LedColor&) = default;

 private:
  static std::uint8_t percent(std::uint8_t c) {
    return static_cast<std::uint8_t>(std::lround(static_cast<double>(c) / 255.0 * 100.0));
  }
};

inline constexpr LedColor Blue{25, 25, 250};
inline constexpr LedColor Cyan{10, 255, 255};
inline constexpr LedColor Purple{150, 25, 184};

}  // namespace bridge::utils
