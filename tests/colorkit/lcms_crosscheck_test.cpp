// An independent cross-check against LittleCMS on a grid of colours: Lab/XYZ both ways, Bradford
// adaptation, CIE76 and CIEDE2000, wherever our constants and its coincide.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "colorkit/color.h"

namespace bridge::colorkit {
namespace {

std::vector<LabColor> labGrid() {
  std::vector<LabColor> grid;
  for (double l : {0.5, 5.0, 20.0, 50.0, 90.0, 100.0}) {
    for (double a : {-80.0, -20.0, -2.0, 0.0, 0.7, 3.0, 25.0, 70.0}) {
      for (double b : {-90.0, -25.0, -1.0, 0.0, 2.0, 30.0, 85.0}) grid.push_back({l, a, b});
    }
  }
  return grid;
}

cmsCIELab toCms(const LabColor& lab) { return {lab.L, lab.A, lab.B}; }

cmsCIEXYZ whiteOf(std::string_view illuminant, std::string_view observer) {
  const WhitePoint w = *whitePointRef(illuminant, observer);
  return {w.X, w.Y, w.Z};
}

// Our cube root is the power 0.333333333333, about 3e-13 below the exact third; over the grid's
// range that moves Lab and XYZ by far less than 1e-8.
constexpr double kCubeRootSlack = 1e-8;

TEST(LcmsCrossCheckTest, LabToXyzAndBackUnderEveryWhitePoint) {
  for (std::string_view ill : AllIlluminants) {
    for (std::string_view obs : AllObservers) {
      const cmsCIEXYZ white = whiteOf(ill, obs);
      for (const LabColor& lab : labGrid()) {
        const XYZColor ours = lab.ToXYZWithObserver(ill, obs).value();
        cmsCIEXYZ theirs;
        const cmsCIELab in = toCms(lab);
        cmsLab2XYZ(&white, &theirs, &in);
        EXPECT_NEAR(ours.X / 100, theirs.X, kCubeRootSlack);
        EXPECT_NEAR(ours.Y / 100, theirs.Y, kCubeRootSlack);
        EXPECT_NEAR(ours.Z / 100, theirs.Z, kCubeRootSlack);

        const LabColor back = ours.ToLab().value();
        cmsCIELab theirsBack;
        cmsXYZ2Lab(&white, &theirsBack, &theirs);
        EXPECT_NEAR(back.L, theirsBack.L, kCubeRootSlack);
        EXPECT_NEAR(back.A, theirsBack.a, kCubeRootSlack);
        EXPECT_NEAR(back.B, theirsBack.b, kCubeRootSlack);
      }
    }
  }
}

TEST(LcmsCrossCheckTest, BradfordAdaptation) {
  // LittleCMS inverts the Bradford matrix exactly; ours is the seven-decimal inverse, which
  // shifts adapted XYZ (0..100) by well under 1e-4.
  for (std::string_view from : AllIlluminants) {
    for (std::string_view to : AllIlluminants) {
      const WhitePoint s = *whitePointRef(from, TwoDegree);
      const WhitePoint t = *whitePointRef(to, TwoDegree);
      const cmsCIEXYZ source{s.X, s.Y, s.Z};
      const cmsCIEXYZ target{t.X, t.Y, t.Z};
      for (const LabColor& lab : labGrid()) {
        const XYZColor xyz = lab.ToXYZ(from).value();
        const auto ours = adaptation(bradfordMatrix(), bradfordInverse(), {xyz.X, xyz.Y, xyz.Z},
                                     s, t);
        const cmsCIEXYZ in{xyz.X / 100, xyz.Y / 100, xyz.Z / 100};
        cmsCIEXYZ theirs;
        ASSERT_TRUE(cmsAdaptToIlluminant(&theirs, &source, &target, &in));
        EXPECT_NEAR(ours[0] / 100, theirs.X, 1e-6);
        EXPECT_NEAR(ours[1] / 100, theirs.Y, 1e-6);
        EXPECT_NEAR(ours[2] / 100, theirs.Z, 1e-6);
      }
    }
  }
}

// CIEDE2000's hue h' of a colour within a pair (a scaled by the pair's G').
double huePrime(const LabColor& c, double g) {
  const double h = std::atan2(c.B, c.A * g) * 180 / M_PI;
  return h < 0 ? h + 360 : h;
}

double gPrime(const LabColor& x, const LabColor& y) {
  const double mean = (std::hypot(x.A, x.B) + std::hypot(y.A, y.B)) / 2;
  return 1 + 0.5 * (1 - std::sqrt(std::pow(mean, 7) / (std::pow(mean, 7) + std::pow(25.0, 7))));
}

TEST(LcmsCrossCheckTest, DeltaE76AndDeltaE2000) {
  const std::vector<LabColor> grid = labGrid();
  int sameMeanHue = 0;
  int differentMeanHue = 0;
  int differing = 0;
  for (const LabColor& x : grid) {
    for (const LabColor& y : grid) {
      const cmsCIELab cx = toCms(x);
      const cmsCIELab cy = toCms(y);
      EXPECT_NEAR(x.DeltaE76(y), cmsDeltaE(&cx, &cy), 1e-9);

      const double g = gPrime(x, y);
      const double h1 = huePrime(x, g);
      const double h2 = huePrime(y, g);
      const double apart = std::fabs(h1 - h2);
      if (std::fabs(apart - 180) < 1e-3) continue;  // the two sides round differently at 180°
      const double ours = x.DeltaE2000(y);
      const double theirs = cmsCIE2000DeltaE(&cx, &cy, 1, 1, 1);
      if (apart > 180 && h1 + h2 >= 360) {
        // Our mean hue always adds 360 where the standard subtracts it; the rotation term
        // exp(-((H̄ - 275)/25)^2) is not periodic, so these pairs may legitimately differ.
        ++differentMeanHue;
        if (std::fabs(ours - theirs) > 1e-5) ++differing;
        continue;
      }
      ++sameMeanHue;
      // Same rule: only the truncated degree/radian constants separate the two (about 1e-6).
      EXPECT_NEAR(ours, theirs, 1e-5) << x.String() << " vs " << y.String();
    }
  }
  EXPECT_GT(sameMeanHue, 10000);
  EXPECT_GT(differentMeanHue, 100);
  EXPECT_GT(differing, 0);  // the rule does show in the results
}

}  // namespace
}  // namespace bridge::colorkit
