// XYZColor (CIE XYZ, Y of the reference white = 100) with Lab, RGB and Bradford adaptation.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "colorkit/illuminant.h"
#include "colorkit/lab_color.h"
#include "colorkit/matrix/matrix.h"
#include "colorkit/rgb_color.h"

namespace bridge::colorkit {

struct XYZColor {
  double X = 0;
  double Y = 0;
  double Z = 0;
  colorkit::Illuminant Illuminant = {};
  colorkit::Observer Observer = {};

  // Lab relative to the value's own illuminant and observer, carrying them. The cube root is taken
  // as the power 0.333333333333, as stored results were computed. Fails only for a pair without a
  // white point.
  base::Result<LabColor> ToLab() const;
  // Lab relative to another illuminant and observer by Bradford adaptation. When `illuminant` is
  // the value's own, this is plain ToLab() and the requested observer is not applied.
  base::Result<LabColor> AdaptationWithObserver(std::string_view illuminant,
                                                std::string_view observer) const;
  // sRGB (0..255, not rounded), always treating the value as D50-relative; negative components
  // count as 0 and channels are clamped into the gamut.
  RGBColor ToRGB() const;
  // "XYZ(%0.3f, %0.3f, %0.3f)".
  std::string String() const;
};

// Bradford chromatic adaptation of [X, Y, Z] from sourceWhite to targetWhite with the cone matrix
// `m` and its inverse `mInverse` (both 3×3): T = (M⁻¹·D)·M, result T·xyz. Only the ratios of the
// white points matter.
std::array<double, 3> adaptation(const matrix::Matrix& m, const matrix::Matrix& mInverse,
                                 const std::array<double, 3>& xyz, const WhitePoint& sourceWhite,
                                 const WhitePoint& targetWhite);

// The Bradford cone matrix and its inverse as the service uses them.
const matrix::Matrix& bradfordMatrix();
const matrix::Matrix& bradfordInverse();

}  // namespace bridge::colorkit
