// LedColor: a colour of the tethrin's LED, each component 0..100. Blue marks a peripheral
// heartbeat, Cyan a scan, Purple discovery.
#pragma once

#include <array>
#include <cstdint>

namespace bridge::utils {

struct LedColor {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;

  // The components in wire order: red, green, blue.
  std::array<std::uint8_t, 3> Values() const { return {Red, Green, Blue}; }
  friend bool operator==(const LedColor&, const LedColor&) = default;
};

}  // namespace bridge::utils
