// RGBColor (sRGB, channels 0..255 unrounded) with its Lab, hex and packed integer forms.
#pragma once

#include <cstdint>
#include <string>

namespace bridge::colorkit {

struct LabColor;

// "#" and six upper-case hexadecimal digits, two each for red, green, blue.
using HexColor = std::string;

struct RGBColor {
  double R = 0;
  double G = 0;
  double B = 0;

  // Lab relative to "d50", "2°".
  LabColor ToLab() const;
  // Channels truncated toward zero ("#%02X%02X%02X"): R = 254.9 counts as 254. A channel outside
  // 0..255 (only a hand-made value can be) counts as the nearest bound, NaN as 0.
  HexColor ToHex() const;
  // The same with each channel first reduced to a multiple of 8 (254 gives F8).
  HexColor ToRDHex() const;
  // R·65536 + G·256 + B of the truncated channels.
  std::int64_t ToInt() const;
};

// sRGB companding of a linear value, clamped to [0, 1].
double rgbconv(double value);

}  // namespace bridge::colorkit
