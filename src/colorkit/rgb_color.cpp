// RGB to Lab, sRGB companding and the hex and integer forms.
#include "colorkit/rgb_color.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "colorkit/xyz_color.h"

namespace bridge::colorkit {

namespace {

// sRGB primaries relative to D50.
const matrix::Matrix& rgbToXyz() {
  static const matrix::Matrix m = {{0.4360747, 0.3850649, 0.1430804},
                                   {0.2225045, 0.7168786, 0.0606169},
                                   {0.0139322, 0.0971045, 0.7141733}};
  return m;
}

double linearise(double channel) {
  const double v = channel / 255;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Truncation toward zero of a channel. Values from ToRGB are always inside 0..255; a hand-made
// channel outside it counts as the nearest bound (NaN as 0), so the hex form keeps six digits.
std::int64_t channelInt(double c) {
  if (!(c > 0)) return 0;
  if (c >= 255) return 255;
  return static_cast<std::int64_t>(c);
}

std::int64_t roundDown8(std::int64_t c) { return c / 8 * 8; }

}  // namespace

double rgbconv(double value) {
  const double v = value <= 0.0031308 ? 12.92 * value
                                      : 1.055 * std::pow(value, 0.4166666666666667) - 0.055;
  return std::clamp(v, 0.0, 1.0);
}

LabColor RGBColor::ToLab() const {
  const std::array<double, 3> linear = {linearise(R), linearise(G), linearise(B)};
  const matrix::Vector xyz = matrix::MultiplyVector(rgbToXyz(), linear).value();
  // d50/2° is always in the white point table, so ToLab cannot fail here.
  return XYZColor{xyz[0] * 100, xyz[1] * 100, xyz[2] * 100, Illuminant("d50"),
                  Observer(TwoDegree)}
      .ToLab()
      .value();
}

HexColor RGBColor::ToHex() const {
  return fmt::format("#{:02X}{:02X}{:02X}", channelInt(R), channelInt(G), channelInt(B));
}

HexColor RGBColor::ToRDHex() const {
  return fmt::format("#{:02X}{:02X}{:02X}", roundDown8(channelInt(R)), roundDown8(channelInt(G)),
                     roundDown8(channelInt(B)));
}

std::int64_t RGBColor::ToInt() const {
  return channelInt(R) * 65536 + channelInt(G) * 256 + channelInt(B);
}

}  // namespace bridge::colorkit
