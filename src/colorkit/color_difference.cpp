// Colour differences of LabColor: CIE76, CIE94, CMC l:c, CIEDE2000 and Compare by name.
#include <cmath>
#include <numbers>

#include "colorkit/lab_color.h"

namespace bridge::colorkit {

namespace {

// Stored calibration results were computed with these truncated conversions and with 25^7
// written out; keep them exactly.
constexpr double kToDegrees = 57.2957795;
constexpr double kToRadians = 0.0174532925;
constexpr double kPow25To7 = 6103515625;

double chroma(double a, double b) { return std::sqrt(std::pow(a, 2) + std::pow(b, 2)); }

// √|Δa² + Δb² − ΔC²|: the absolute value keeps the root real where rounding makes the difference
// of squares slightly negative (two colours on one hue line).
double hueDifference(const LabColor& x, const LabColor& y, double deltaC) {
  return std::sqrt(
      std::fabs(std::pow(x.A - y.A, 2) + std::pow(x.B - y.B, 2) - std::pow(deltaC, 2)));
}

// atan2 gives -180 to 180, so negative angles are moved up a turn: b = -1, a = 0 gives -90, then
// 270. A grey with a = b = 0 gets hue 0.
double hueDegrees(double b, double a) {
  double h = std::atan2(b, a) * kToDegrees;
  if (h < 0) h += 360;
  return h;
}

// CMC's hue weighting T from the reference hue in degrees.
double cmcT(double h1) {
  const double toRadians = std::numbers::pi / 180;
  if (h1 >= 164 && h1 <= 345) return 0.56 + std::fabs(0.2 * std::cos((h1 + 168) * toRadians));
  return 0.36 + std::fabs(0.4 * std::cos((h1 + 35) * toRadians));
}

// CIEDE2000's mean hue: the 360 is always added, never subtracted, so it can exceed 360.
double meanHue(double h1, double h2) {
  // Hues 350 and 30 lie across the 0 mark, so they give (380 + 360) / 2 = 370, the same direction
  // as 10, instead of 190 on the opposite side.
  if (std::fabs(h1 - h2) > 180) return (h1 + h2 + 360) * 0.5;
  return (h1 + h2) * 0.5;
}

// The signed shorter way from h1 to h2: 350 to 30 gives -320 + 360 = 40, and 10 to 350 gives 340 -
// 360 = -20. The sign matters to the cross term in DeltaE2000.
double hueDelta(double h1, double h2) {
  const double dh = h2 - h1;
  if (std::fabs(dh) <= 180) return dh;
  return h1 < h2 ? dh - 360 : dh + 360;
}

double de2000T(double h) {
  const double r = kToRadians;
  return 1 - 0.17 * std::cos((h - 30) * r) + 0.24 * std::cos((h + h) * r) +
         0.32 * std::cos((3 * h + 6) * r) - 0.2 * std::cos((4 * h - 63) * r);
}

// Rises from 0 for a grey towards 1 for strong colours; at c = 25 it is the root of one half,
// about 0.71.
double rotationWeight(double c) {
  const double c7 = std::pow(c, 7);
  return std::sqrt(c7 / (c7 + kPow25To7));
}

}  // namespace

// Names match exactly, including case; every other name falls through to CIEDE2000 without an
// error. This colour is the reference, which matters for CIE94 and CMC because they take their
// weights from it alone.
double LabColor::Compare(std::string_view name, const LabColor& sample) const {
  if (name == "de_94_gfx") return DeltaE1994GraphicArts(sample);
  if (name == "de_94_textiles") return DeltaE1994Textiles(sample);
  if (name == "de_cmc_11") return DeltaECMC11(sample);
  if (name == "de_cmc_21") return DeltaECMC21(sample);
  return DeltaE2000(sample);
}

double LabColor::DeltaE76(const LabColor& sample) const {
  return std::sqrt(std::pow(L - sample.L, 2) + std::pow(A - sample.A, 2) +
                   std::pow(B - sample.B, 2));
}

// The application number picks k1 and k2 and also serves as the lightness divisor kL, so it must
// not be 0. With 2, a lightness difference counts half as much as with 1.
double LabColor::DelatE1994(const LabColor& sample, int application) const {
  const double c1 = chroma(A, B);
  const double deltaC = c1 - chroma(sample.A, sample.B);
  const double deltaL = L - sample.L;
  double k1 = 0;
  double k2 = 0;
  if (application == 2) {
    k1 = 0.048;
    k2 = 0.014;
  } else if (application == 1) {
    k1 = 0.045;
    k2 = 0.015;
  }
  const double kL = application;
  const double deltaH = hueDifference(*this, sample, deltaC);
  const double sC = 1 + k1 * c1;
  const double sH = 1 + k2 * c1;
  return std::sqrt(std::pow(deltaL / kL, 2) + std::pow(deltaC / sC, 2) + std::pow(deltaH / sH, 2));
}

double LabColor::DeltaE1994GraphicArts(const LabColor& sample) const {
  return DelatE1994(sample, 1);
}

double LabColor::DeltaE1994Textiles(const LabColor& sample) const {
  return DelatE1994(sample, 2);
}

// l and c divide the lightness and chroma terms, so neither may be 0; a larger value makes that
// term count less.
double LabColor::DeltaECMC(const LabColor& sample, int l, int c) const {
  const double c1 = chroma(A, B);
  const double c2 = chroma(sample.A, sample.B);
  const double deltaH = hueDifference(*this, sample, c1 - c2);
  double h1 = 180 * std::atan2(B, A) / std::numbers::pi;
  if (h1 < 0) h1 += 360;
  // A tiny negative angle plus 360 can round to exactly 360, which becomes 0 here.
  if (h1 >= 360) h1 -= 360;
  const double t = cmcT(h1);
  const double c1Pow4 = std::pow(c1, 4);
  const double f = std::sqrt(c1Pow4 / (c1Pow4 + 1900));
  // The two branches nearly meet: at L = 16 the formula gives 0.6556 / 1.2824, about 0.511.
  const double sL = L < 16 ? 0.511 : 0.040975 * L / (1 + 0.01765 * L);
  const double sC = 0.0638 * c1 / (1 + 0.0131 * c1) + 0.638;
  // f blends the hue weighting in: for a grey f is 0 and sH equals sC, while for strong colours f
  // nears 1 and sH nears sC * t.
  const double sH = sC * (f * t + 1 - f);
  return std::sqrt(std::pow((sample.L - L) / (l * sL), 2) + std::pow((c2 - c1) / (c * sC), 2) +
                   std::pow(deltaH / sH, 2));
}

double LabColor::DeltaECMC11(const LabColor& sample) const { return DeltaECMC(sample, 1, 1); }

double LabColor::DeltaECMC21(const LabColor& sample) const { return DeltaECMC(sample, 2, 1); }

double LabColor::DeltaE2000(const LabColor& sample) const {
  const double r = kToRadians;
  const double meanC = (chroma(A, B) + chroma(sample.A, sample.B)) * 0.5;
  // Stretches the a axis by 1.5 for greys, falling towards 1 as the mean chroma grows. Chroma and
  // hue below must both use the stretched a1 and a2.
  const double g = (1 - rotationWeight(meanC)) * 0.5 + 1;
  const double a1 = A * g;
  const double a2 = sample.A * g;
  const double c1 = chroma(a1, B);
  const double c2 = chroma(a2, sample.B);
  const double h1 = hueDegrees(B, a1);
  const double h2 = hueDegrees(sample.B, a2);
  const double hMean = meanHue(h1, h2);
  const double t = de2000T(hMean);
  const double dh = hueDelta(h1, h2);

  const double deltaL = sample.L - L;
  const double deltaC = c2 - c1;
  // If either colour is a grey, c1 * c2 is 0 and so is deltaH. Both terms that use it vanish, so
  // the arbitrary hue of a grey cannot affect the result.
  const double deltaH = 2 * std::sqrt(c1 * c2) * std::sin(dh * r * 0.5);
  const double lMean = (L + sample.L) * 0.5;
  const double cMean = (c1 + c2) * 0.5;

  const double lOffset = std::pow(lMean - 50, 2);
  const double sL = 1 + 0.015 * lOffset / std::sqrt(20 + lOffset);
  const double sC = 1 + 0.045 * cMean;
  const double sH = 1 + 0.015 * cMean * t;
  // Peaks at 30 degrees for a mean hue of 275 and fades quickly on both sides, so the cross term
  // matters mainly around there.
  const double deltaTheta = 30 * std::exp(-std::pow((hMean - 275) / 25, 2));
  const double rC = 2 * rotationWeight(cMean);
  const double rT = -rC * std::sin(2 * deltaTheta * r);
  // The cross term can be negative, but rT stays within 2 * sin(60 degrees), about 1.73, in size.
  // Below 2 it cannot outweigh the two squares, so the sum under the root does not go negative
  // beyond rounding.
  return std::sqrt(std::pow(deltaL / sL, 2) + std::pow(deltaC / sC, 2) + std::pow(deltaH / sH, 2) +
                   rT * (deltaC / sC) * (deltaH / sH));
}

}  // namespace bridge::colorkit
