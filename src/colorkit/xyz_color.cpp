// XYZ to Lab and RGB, and Bradford chromatic adaptation.
#include "colorkit/xyz_color.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace bridge::colorkit {

namespace {

// The cube root as stored results computed it: a twelve-digit decimal exponent, not exactly 1/3.
double compand(double t) {
  // The linear branch meets L = 0 at black: t = 0 gives 16/116, and ToLab() then computes 116 *
  // 16/116 - 16 = 0. Writing 1.0 / 3 as the exponent would shift results in their last digits.
  return t > Epsilon ? std::pow(t, 0.333333333333) : (Kappa * t + 16) / 116;
}

// sRGB primaries relative to D50.
const matrix::Matrix& xyzToRgb() {
  // The coefficients expect XYZ with the white's Y at 1, which is why ToRGB() divides by 100
  // first. The D50 white (0.9642, 1, 0.8251) comes out at about 1 in all three channels.
  static const matrix::Matrix m = {{3.1338561, -1.6168667, -0.4906146},
                                   {-0.9787684, 1.9161415, 0.0334540},
                                   {0.0719453, -0.2289914, 1.4052427}};
  return m;
}

matrix::Vector whiteVector(const WhitePoint& w) { return {w.X, w.Y, w.Z}; }

}  // namespace

const matrix::Matrix& bradfordMatrix() {
  static const matrix::Matrix m = {
      {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
  return m;
}

// Stored as rounded constants, not computed from bradfordMatrix(), so the two must be changed
// together. Their product is the identity only to about seven decimals.
const matrix::Matrix& bradfordInverse() {
  static const matrix::Matrix m = {{0.9869929, -0.1470543, 0.1599627},
                                   {0.4323053, 0.5183603, 0.0492912},
                                   {-0.0085287, 0.0400428, 0.9684867}};
  return m;
}

// The matrices are 3×3 by contract, so the products cannot mismatch; value() is safe here.
std::array<double, 3> adaptation(const matrix::Matrix& m, const matrix::Matrix& mInverse,
                                 const std::array<double, 3>& xyz, const WhitePoint& sourceWhite,
                                 const WhitePoint& targetWhite) {
  // s and t are the cone responses of the two whites. Each component of s becomes a divisor below,
  // so none may be zero.
  const matrix::Vector s = matrix::MultiplyVector(m, whiteVector(sourceWhite)).value();
  const matrix::Vector t = matrix::MultiplyVector(m, whiteVector(targetWhite)).value();
  const matrix::Matrix d = {{t[0] / s[0], 0, 0}, {0, t[1] / s[1], 0}, {0, 0, t[2] / s[2]}};
  // The grouping is part of the result: floating-point products are not associative, so
  // multiplying d by m first could change the last digits.
  const matrix::Matrix transform =
      matrix::Multiply(matrix::Multiply(mInverse, d).value(), m).value();
  const matrix::Vector out = matrix::MultiplyVector(transform, xyz).value();
  return {out[0], out[1], out[2]};
}

base::Result<LabColor> XYZColor::ToLab() const {
  const std::optional<WhitePoint> white = whitePointRef(Illuminant, Observer);
  if (!white) return base::Error(ErrUnknownWhitePoint);
  // X, Y and Z are on the scale where white is 100, while the white point is on a scale of 1. A
  // colour equal to the white gives a ratio of 1 on each axis, so L = 116 - 16 = 100 and both
  // other coordinates are 0.
  const double fx = compand(X / (100 * white->X));
  const double fy = compand(Y / (100 * white->Y));
  const double fz = compand(Z / (100 * white->Z));
  return LabColor{116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz), Illuminant, Observer};
}

base::Result<LabColor> XYZColor::AdaptationWithObserver(std::string_view illuminant,
                                                        std::string_view observer) const {
  if (illuminant == Illuminant) return ToLab();
  const std::optional<WhitePoint> source = whitePointRef(Illuminant, Observer);
  const std::optional<WhitePoint> target = whitePointRef(illuminant, observer);
  if (!source || !target) return base::Error(ErrUnknownWhitePoint);
  const std::array<double, 3> adapted =
      adaptation(bradfordMatrix(), bradfordInverse(), {X, Y, Z}, *source, *target);
  // The adapted value must carry the target pair, because ToLab() looks up its white point from
  // these fields. Keeping the source pair would divide by the wrong white.
  return XYZColor{adapted[0], adapted[1], adapted[2], colorkit::Illuminant(illuminant),
                  colorkit::Observer(observer)}
      .ToLab();
}

RGBColor XYZColor::ToRGB() const {
  const std::array<double, 3> xyz = {std::max(X / 100, 0.0), std::max(Y / 100, 0.0),
                                     std::max(Z / 100, 0.0)};
  // Clamping the input does not keep the product positive, since the matrix has negative
  // coefficients: XYZ (0, 100, 0) gives about -1.617 for red. That value goes to rgbconv() as it
  // is.
  const matrix::Vector linear = matrix::MultiplyVector(xyzToRgb(), xyz).value();
  return RGBColor{255 * rgbconv(linear[0]), 255 * rgbconv(linear[1]), 255 * rgbconv(linear[2])};
}

std::string XYZColor::String() const {
  return fmt::format("XYZ({:.3f}, {:.3f}, {:.3f})", X, Y, Z);
}

}  // namespace bridge::colorkit
