// Colour differences: the worked figures of every formula, asymmetry, the ~180° hue pairs,
// Compare's dispatch and degenerate inputs.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "colorkit/lab_color.h"

namespace bridge::colorkit {
namespace {

// Half a unit in the fourth decimal, so a result must round to the four-decimal figure it is
// compared with.
constexpr double kFourDecimals = 0.00005;

TEST(ColorDifferenceTest, WorkedFiguresOfEveryFormula) {
  const LabColor reference{50, 2.5, 0};
  const LabColor sample{73, 25, -18};
  // Straight distance: sqrt(23² + 22.5² + 18²) = sqrt(1359.25) = 36.8680. The other formulas
  // weight the same differences, which is why they come out differently.
  EXPECT_NEAR(reference.DeltaE76(sample), 36.8680, kFourDecimals);
  EXPECT_NEAR(reference.DeltaE2000(sample), 27.1492, kFourDecimals);
  EXPECT_NEAR(reference.DeltaE1994GraphicArts(sample), 34.6892, kFourDecimals);
  EXPECT_NEAR(reference.DeltaE1994Textiles(sample), 28.2503, kFourDecimals);
  EXPECT_NEAR(reference.DeltaECMC11(sample), 42.1088, kFourDecimals);
  EXPECT_NEAR(reference.DeltaECMC21(sample), 37.9233, kFourDecimals);
}

TEST(ColorDifferenceTest, ReferenceAndSampleAreNotInterchangeable) {
  const LabColor a{60.2574, -34.0099, 36.2677};
  const LabColor b{60.4626, -34.1751, 39.4387};
  EXPECT_NEAR(a.DeltaE2000(b), 1.2644, kFourDecimals);
  EXPECT_NEAR(a.DeltaE1994GraphicArts(b), 1.3910, kFourDecimals);
  EXPECT_NEAR(a.DeltaECMC11(b), 1.4282, kFourDecimals);
  // Swapping the two colours changes CIE94 and CMC, because their weights come from the colour the
  // method is called on. CIEDE2000 uses means of both, so there the order matters only by
  // rounding. Callers must therefore put the reference first.
  EXPECT_NEAR(b.DeltaE1994GraphicArts(a), 1.3576, kFourDecimals);
  EXPECT_NEAR(b.DeltaECMC11(a), 1.4012, kFourDecimals);
  EXPECT_NEAR(b.DeltaE2000(a), a.DeltaE2000(b), 1e-12);
}

TEST(ColorDifferenceTest, HuesAbout180DegreesApartFollowTheServicesMeanHue) {
  // With the truncated constants these hues end up just over 180° apart, so the mean hue gets 360
  // added; the published CIEDE2000 tables give 7.2195 and 4.8045 for these pairs.
  EXPECT_NEAR((LabColor{50, 2.49, -0.001}.DeltaE2000({50, -2.49, 0.0010})), 7.2195, kFourDecimals);
  // Only this pair departs from the table, 4.7461 against 4.8045; the pair above still gives the
  // published 7.2195.
  EXPECT_NEAR((LabColor{50, -0.001, 2.49}.DeltaE2000({50, 0.0010, -2.49})), 4.7461, kFourDecimals);
}

TEST(ColorDifferenceTest, CmcOnOneHueLineStaysFinite) {
  // (0.3, 0.6) and (0.6, 1.2) have the same hue, so the squared hue difference, Δa² + Δb² - ΔC²,
  // is zero in theory. Rounding can leave it slightly negative, and its square root would then be
  // NaN.
  const double d = LabColor{50, 0.3, 0.6}.DeltaECMC11({50, 0.6, 1.2});
  EXPECT_TRUE(std::isfinite(d));
  EXPECT_NEAR(d, 0.9859, kFourDecimals);
  EXPECT_TRUE(std::isfinite(LabColor{50, 0.3, 0.6}.DeltaE1994Textiles({50, 0.6, 1.2})));
}

TEST(ColorDifferenceTest, EqualColoursGiveZeroEverywhere) {
  // Black and the other neutral cases have no chroma and thus no defined hue, yet the result must
  // be exactly 0, not NaN or a rounding remainder.
  for (const LabColor& c : {LabColor{50, 2.5, 0}, LabColor{0, 0, 0}, LabColor{100, -80, 90}}) {
    EXPECT_EQ(c.DeltaE76(c), 0);
    EXPECT_EQ(c.DeltaE2000(c), 0);
    EXPECT_EQ(c.DeltaE1994GraphicArts(c), 0);
    EXPECT_EQ(c.DeltaE1994Textiles(c), 0);
    EXPECT_EQ(c.DeltaECMC11(c), 0);
    EXPECT_EQ(c.DeltaECMC21(c), 0);
  }
}

TEST(ColorDifferenceTest, CmcDarkReferencesUseAFixedLightnessWeight) {
  // Below L = 16 CMC uses the constant weight 0.511. The lightness difference of 2 gives 2 /
  // 0.511, about 3.914, and the 2:1 variant halves it.
  EXPECT_NEAR((LabColor{10, 0, 0}.DeltaECMC11({12, 0, 0})), 2 / 0.511, 1e-12);
  EXPECT_NEAR((LabColor{10, 0, 0}.DeltaECMC21({12, 0, 0})), 1 / 0.511, 1e-12);
}

TEST(ColorDifferenceTest, CompareDispatchesByExactName) {
  const LabColor reference{50, 2.5, 0};
  const LabColor sample{73, 25, -18};
  struct Case {
    std::string name;
    double want;
  };
  // Any name that is not matched letter for letter, the empty one included, falls back to
  // CIEDE2000 without an error. A misspelt name therefore still yields a plausible figure.
  const std::vector<Case> cases = {
      {"de_2000", reference.DeltaE2000(sample)},
      {"de_94_gfx", reference.DeltaE1994GraphicArts(sample)},
      {"de_94_textiles", reference.DeltaE1994Textiles(sample)},
      {"de_cmc_11", reference.DeltaECMC11(sample)},
      {"de_cmc_21", reference.DeltaECMC21(sample)},
      {"de_76", reference.DeltaE2000(sample)},  // CIE76 has no name
      {"DE_2000", reference.DeltaE2000(sample)},
      {"DE_CMC_11", reference.DeltaE2000(sample)},
      {"", reference.DeltaE2000(sample)},
  };
  for (const Case& c : cases) EXPECT_EQ(reference.Compare(c.name, sample), c.want) << c.name;
}

TEST(ColorDifferenceTest, Cie94ApplicationNumberIsItsLightnessWeight) {
  // Any other application has no chroma weighting, and K_L is the number itself.
  const LabColor reference{50, 2.5, 0};
  const LabColor sample{56, 2.5, 0};
  // Only lightness differs, by 6, and K_L = 3 divides it to 2.
  EXPECT_NEAR(reference.DelatE1994(sample, 3), 2, 1e-12);
  const LabColor other{50, 5.5, 4};
  // Lightness is equal here, so K_L = 7 has no effect. With a and b differing by 3 and 4, the
  // unweighted result is the plain distance 5.
  EXPECT_NEAR(reference.DelatE1994(other, 7), reference.DeltaE76(other), 1e-12);
}

}  // namespace
}  // namespace bridge::colorkit
