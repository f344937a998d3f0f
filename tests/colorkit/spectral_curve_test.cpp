// Spectral integration: the tables, table positions, the worked whites, interpolation, failures.
#include "colorkit/spectral_curve.h"

#include <vector>

#include <gtest/gtest.h>

#include "colorkit/spectral_tables.h"
#include "colorkit/xyz_color.h"

namespace bridge::colorkit {
namespace {

using Values = std::vector<double>;

// The defaults describe 400..700 nm in 10 nm steps: 31 values, both ends included.
SpectralCurve flat(double value, int start = 400, int step = 10, std::size_t count = 31) {
  return SpectralCurve{start, step, Values(count, value)};
}

// A function that returns a value cannot use ASSERT, so a failure is recorded here and a default
// LabColor is returned, which lets the test go on without reading a missing result. The error text
// is evaluated only when the check fails.
LabColor lab(const SpectralCurve& curve, std::string_view ill, std::string_view obs) {
  auto got = curve.ToLab(ill, obs);
  EXPECT_TRUE(got.ok()) << got.error().text();
  return got.ok() ? *got : LabColor{};
}

// The XYZ behind a Lab value, through the same fixed white point.
XYZColor xyzOf(const LabColor& l) {
  // The white point is looked up by the names stored in the Lab value, so the argument must come
  // from ToLab or GenerateLabs, which fill them in. The result is on the scale where white has Y =
  // 100.
  return l.ToXYZWithObserver(l.Illuminant, l.Observer).value();
}

// Names are case-sensitive: "d65" has a table and "D65" gives an empty one. The 5 nm lookup has no
// entry for A or d65, while F illuminants such as F7 have a table at both steps.
TEST(SpectralTablesTest, TablesHaveTheirSizesAndPublishedValues) {
  EXPECT_EQ(SpectralIlluminantRef("d65").size(), TableSize10nm);
  EXPECT_EQ(SpectralIlluminantRef5nm("F7").size(), TableSize5nm);
  EXPECT_TRUE(SpectralIlluminantRef("E").empty());
  EXPECT_TRUE(SpectralIlluminantRef("D65").empty());
  EXPECT_TRUE(SpectralIlluminantRef5nm("A").empty());
  EXPECT_TRUE(SpectralIlluminantRef5nm("d65").empty());

  struct Spot {
    std::vector<double> table;
    std::size_t position;
    double want;
  };
  // Both tables start at 340 nm, so 560 nm is position 22 at 10 nm, and 720 nm is position 76 at 5
  // nm. A wavelength below 340 would turn into a huge unsigned position.
  const auto at10 = [](int nm) { return static_cast<std::size_t>((nm - 340) / 10); };
  const auto at5 = [](int nm) { return static_cast<std::size_t>((nm - 340) / 5); };
  // Position 49 is 830 nm, the last 10 nm entry. F7 at 720 nm is 2.73 in one table and 2.72 in the
  // other, so neither table can be derived from the other. The zero entries pin where a table has
  // no power, such as B from 780 nm and C from 790 nm.
  for (const Spot& s : {
           Spot{SpectralIlluminantRef("A"), 0, 3.58968}, Spot{SpectralIlluminantRef("A"), 49, 261.47},
           Spot{SpectralIlluminantRef("B"), at10(560), 102.8}, Spot{SpectralIlluminantRef("B"), at10(780), 0},
           Spot{SpectralIlluminantRef("C"), at10(780), 59.1}, Spot{SpectralIlluminantRef("C"), at10(790), 0},
           Spot{SpectralIlluminantRef("d50"), at10(400), 49.308}, Spot{SpectralIlluminantRef("d50"), 49, 74.48},
           Spot{SpectralIlluminantRef("d65"), 0, 39.9488}, Spot{SpectralIlluminantRef("d65"), 49, 60.3125},
           Spot{SpectralIlluminantRef("F7"), at10(720), 2.73}, Spot{SpectralIlluminantRef5nm("F7"), at5(720), 2.72},
           Spot{SpectralIlluminantRef("F2"), at10(370), 0}, Spot{SpectralIlluminantRef5nm("F11"), at5(785), 0},
       }) {
    // at() throws for a position past the end, so a table that came back empty fails the test
    // instead of being read out of bounds.
    EXPECT_EQ(s.table.at(s.position), s.want) << s.position;
  }

  // Reads a single entry by asking for the half-open range p..p+1. Positions are signed in the
  // observer functions, hence the conversion from size_t.
  const auto value = [](auto bar, std::string_view obs, std::size_t pos, int step) {
    const auto p = static_cast<std::int64_t>(pos);
    return bar(obs, p, p + 1, step).value()[0];
  };
  EXPECT_EQ(value(YBar, TwoDegree, at10(550), 10), 0.9949501);
  EXPECT_EQ(value(ZBar, TwoDegree, at10(380), 10), 0.006450001);
  EXPECT_EQ(value(XBar, TwoDegree, at10(700), 10), 0.01135916);
  EXPECT_EQ(value(YBar, TenDegree, at10(550), 10), 0.991761);
  EXPECT_EQ(value(XBar, TenDegree, at10(600), 10), 1.12399);
  EXPECT_EQ(value(ZBar, TenDegree, at10(560), 10), 0);
  // The same wavelength has slightly different digits at the two steps, 0.006450001 at 10 nm and
  // 0.00645 at 5 nm, so exact comparison also proves that the step argument picks the right table.
  EXPECT_EQ(value(ZBar, TwoDegree, at5(380), 5), 0.00645);
  EXPECT_EQ(value(YBar, TwoDegree, at5(555), 5), 1.0);
  EXPECT_EQ(value(XBar, TwoDegree, at5(700), 5), 0.0113592);
  EXPECT_EQ(value(XBar, TenDegree, at5(595), 5), 1.1343);
  EXPECT_EQ(value(XBar, TwoDegree, 0, 10), 0);
}

// Ranges are half-open: 6..37 covers 31 positions, 400 to 700 nm. An end equal to the table size
// (50 or 99) is allowed and an empty range is valid, but one position more, a negative start, a
// reversed range or an unknown observer name is an error.
TEST(SpectralTablesTest, ObserverViewsStayInsideTheirTables) {
  EXPECT_EQ(XBar(TwoDegree, 6, 37, 10)->size(), 31u);
  EXPECT_EQ(XBar(TwoDegree, 0, 50, 10)->size(), 50u);
  EXPECT_EQ(XBar(TwoDegree, 0, 99, 5)->size(), 99u);
  EXPECT_EQ(XBar(TwoDegree, 3, 3, 10)->size(), 0u);
  EXPECT_FALSE(XBar(TwoDegree, 0, 51, 10).ok());
  EXPECT_FALSE(YBar(TenDegree, 0, 100, 5).ok());
  EXPECT_FALSE(ZBar(TwoDegree, -1, 3, 10).ok());
  EXPECT_FALSE(ZBar(TwoDegree, 5, 4, 10).ok());
  EXPECT_FALSE(XBar("2", 0, 1, 10).ok());
}

// Y is exactly 100 because the curve is normalised by its own sum of illuminant times y. X and Z
// are not forced to the fixed white point and fall slightly short of it, which leaves a a little
// below zero and b a little above.
TEST(SpectralCurveTest, PerfectWhiteUnderD50) {
  const LabColor white = lab(flat(1.0), "d50", TwoDegree);
  const XYZColor xyz = xyzOf(white);
  EXPECT_NEAR(xyz.X, 96.314, 0.001);
  EXPECT_NEAR(xyz.Y, 100, 1e-9);
  EXPECT_NEAR(xyz.Z, 82.407, 0.001);
  EXPECT_NEAR(white.L, 100, 1e-9);
  EXPECT_NEAR(white.A, -0.186, 0.001);
  EXPECT_NEAR(white.B, 0.092, 0.001);
  EXPECT_EQ(white.Illuminant, "d50");
  EXPECT_EQ(white.Observer, TwoDegree);
}

TEST(SpectralCurveTest, HalfGreyUnderD50) {
  const LabColor grey = lab(flat(0.5), "d50", TwoDegree);
  EXPECT_NEAR(xyzOf(grey).Y, 50, 1e-9);
  // With Y at half of white, L = 116 · 0.5^(1/3) - 16 = 116 · 0.7937 - 16, about 76.07.
  EXPECT_NEAR(grey.L, 76.07, 0.005);
}

// For a curve of ones the weighted sum equals the normalising sum, so Y is 100 whatever the
// illuminant, observer or table step. Weights taken from different positions in the two sums would
// break this.
TEST(SpectralCurveTest, FlatCurveGivesYOf100UnderEveryPair) {
  const std::vector<LabColor> labs = flat(1.0).GenerateLabs().value();
  for (const LabColor& l : labs) {
    EXPECT_NEAR(xyzOf(l).Y, 100, 1e-9) << l.Illuminant;
  }
}

TEST(SpectralCurveTest, UsesTablePositionsOfItsWavelengths) {
  // A curve that reflects only at 550 nm, with the start placed by position.
  Values values(31, 0.0);
  values[15] = 1.0;  // 400 + 15·10 = 550 nm
  const LabColor green = lab(SpectralCurve{400, 10, values}, "d50", TwoDegree);
  // 550 nm is table position (550 - 340) / 10 = 21, which is also the curve's start position 6
  // plus its index 15.
  const double s550 = SpectralIlluminantRef("d50")[21];
  const auto y = YBar(TwoDegree, 6, 37, 10).value();
  double k = 0;
  // The normalising sum runs over the curve's 31 positions, 6..36, and not over the whole table.
  // Only the 550 nm term survives in the numerator, so the expected Y is that term divided by k,
  // times 100.
  for (std::size_t i = 0; i < 31; ++i) k += y[i] * SpectralIlluminantRef("d50")[6 + i];
  EXPECT_NEAR(xyzOf(green).Y, s550 * 0.9949501 / k * 100, 1e-9);

  // The same single line shifted: starting at 390 nm puts it at 540 nm.
  const LabColor shifted = lab(SpectralCurve{390, 10, values}, "d50", TwoDegree);
  // The start is now position 5, so the line falls on position 20. Code that ignored the start
  // wavelength would give both curves the same A.
  EXPECT_NE(shifted.A, green.A);
}

TEST(SpectralCurveTest, FluorescentCurvesAreInterpolatedOntoThe5nmGrid) {
  // Under F2 a 31-value curve uses 61 interpolated values at 5 nm positions 12..72: a single
  // line at 550 nm spreads half its value to 545 and 555 nm, where F2's mercury peak sits.
  Values values(31, 0.0);
  values[15] = 1.0;
  const std::vector<double> f2 = SpectralIlluminantRef5nm("F2");
  const auto y = YBar(TwoDegree, 12, 73, 5).value();
  double k = 0;
  double yLine = 0;
  // Interpolation turns 31 values into 2 · 31 - 1 = 61, and the start position is (400 - 340) / 5
  // = 12. The sum therefore covers positions 12..72.
  for (std::size_t i = 0; i < 61; ++i) k += y[i] * f2[12 + i];
  for (std::size_t i : {29u, 30u, 31u}) {  // 545, 550, 555 nm
    // Index 30 is the original sample at 550 nm. Its neighbours are midpoints between 1 and 0,
    // hence 0.5.
    const double r = i == 30 ? 1.0 : 0.5;
    yLine += r * f2[12 + i] * y[i];
  }
  const LabColor line = lab(SpectralCurve{400, 10, values}, "F2", TwoDegree);
  EXPECT_NEAR(xyzOf(line).Y, yLine / k * 100, 1e-9);
  // The curve's own step is not consulted for a fluorescent illuminant.
  const LabColor same = lab(SpectralCurve{400, 7, values}, "F2", TwoDegree);
  // Exact equality is right here, because both curves must go through the same arithmetic when a
  // step of 7 is treated like a step of 10.
  EXPECT_EQ(same.L, line.L);
  EXPECT_EQ(same.A, line.A);
}

// A start of 335 nm gives (335 - 340) / 10 = -0.5, which truncates to position 0, so the curve is
// read as if it began at 340. A start of 330 gives -1 and is refused.
TEST(SpectralCurveTest, StartIndexTruncatesTowardZero) {
  const SpectralCurve at340{340, 10, Values(49, 0.6)};
  const SpectralCurve at335{335, 10, Values(49, 0.6)};
  EXPECT_EQ(lab(at335, "d65", TenDegree).A, lab(at340, "d65", TenDegree).A);
  auto below = SpectralCurve{330, 10, Values(31, 0.5)}.ToLab("d65", TenDegree);
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error().text(), "Invalid Starting Wavelength. Valid Range [ 340 - 830 ]");
}

TEST(SpectralCurveTest, CurvesOutsideTheTablesAndOtherBadInputAreErrors) {
  struct Case {
    const char* what;
    SpectralCurve curve;
    const char* illuminant;
    std::string_view observer;
    const char* error;
  };
  // The limits are tight: a start of 400 nm is position 6, and 6 + 45 = 51 exceeds the 50 entries.
  // The two weight cases make the normalising sum zero, once through the observer values near 340
  // nm and once through illuminant B from 780 nm, and must not end in a division by zero. The
  // extreme starts check that working out a position does not overflow.
  const std::vector<Case> cases = {
      {"past 830 nm", {400, 10, Values(45, 1)}, "d65", TwoDegree, ErrCurveOutsideTables},
      {"whole table", {340, 10, Values(51, 1)}, "A", TwoDegree, ErrCurveOutsideTables},
      {"past 830 nm at 5 nm", {400, 10, Values(45, 1)}, "F11", TwoDegree, ErrCurveOutsideTables},
      {"far start", {2000000000, 10, Values(3, 1)}, "d65", TwoDegree, ErrCurveOutsideTables},
      {"zero step", {400, 0, Values(31, 1)}, "d65", TwoDegree, ErrZeroWavelengthStep},
      {"empty", {400, 10, {}}, "d65", TwoDegree, ErrEmptySpectrum},
      {"empty fluorescent", {400, 10, {}}, "F2", TwoDegree, ErrEmptySpectrum},
      {"E has no table", {400, 10, Values(31, 1)}, "E", TwoDegree, ErrNoSpectralTable},
      {"unknown name", {400, 10, Values(31, 1)}, "D65", TwoDegree, ErrNoSpectralTable},
      {"unknown F name", {400, 10, Values(31, 1)}, "Foo", TwoDegree, ErrNoSpectralTable},
      {"unknown observer", {400, 10, Values(31, 1)}, "d65", "2", ErrUnknownObserver},
      {"no weight", {340, 10, Values(2, 1)}, "d65", TwoDegree, ErrNoIlluminantWeight},
      {"no weight under B", {780, 10, Values(5, 1)}, "B", TwoDegree, ErrNoIlluminantWeight},
      {"very negative start", {-2147483647 - 1, 10, Values(3, 1)}, "d65", TwoDegree,
       ErrInvalidStartingWavelength},
  };
  for (const Case& c : cases) {
    auto got = c.curve.ToLab(c.illuminant, c.observer);
    // ASSERT keeps error() from being read on a success, at the price of skipping the remaining
    // cases.
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().text(), c.error) << c.what;
  }
}

TEST(SpectralCurveTest, TenNanometreTableBoundsCurvesUnderEveryIlluminant) {
  // From 400 nm the 10 nm table holds 44 values (up to 830 nm). Under F illuminants the start
  // position counts 5 nm steps (12, not 6), so the same bound admits 38; the 5 nm table alone
  // would let 44 through, and no F illuminant may be laxer than its own 10 nm table.
  for (std::size_t n = 37; n <= 45; ++n) {
    const SpectralCurve curve{400, 10, Values(n, 0.5)};
    for (std::string_view illuminant : AllIlluminants) {
      const bool fluorescent = illuminant.front() == 'F';
      // Both limits come from start position plus count staying within 50: 12 + 38 and 6 + 44.
      const bool fits = n <= (fluorescent ? 38u : 44u);
      for (std::string_view observer : AllObservers) {
        SCOPED_TRACE(::testing::Message() << n << " values, " << illuminant << " " << observer);
        auto got = curve.ToLab(illuminant, observer);
        ASSERT_EQ(got.ok(), fits);
        if (!fits) {
          EXPECT_EQ(got.error().text(), ErrCurveOutsideTables);
        }
      }
    }
  }
}

TEST(SpectralCurveTest, FiveNanometreCurvesUnderDaylightAreIntegratedProperly) {
  // A smooth reflectance sampled at 10 nm and at 5 nm describes one colour; both integrations
  // must agree closely (the 5 nm one weighs midpoint-interpolated daylight power).
  const auto reflectance = [](double nm) { return 0.2 + 0.6 * (nm - 400) / 300; };
  SpectralCurve tenNm{400, 10, {}};
  SpectralCurve fiveNm{400, 5, {}};
  // Both loops include 700 nm, giving 31 and 61 values over the same span. Dropping the end point
  // from one would compare different wavelength ranges.
  for (int nm = 400; nm <= 700; nm += 10) tenNm.Spectrum.push_back(reflectance(nm));
  for (int nm = 400; nm <= 700; nm += 5) fiveNm.Spectrum.push_back(reflectance(nm));
  const LabColor coarse = lab(tenNm, "d65", TwoDegree);
  const LabColor fine = lab(fiveNm, "d65", TwoDegree);
  EXPECT_LT(coarse.DeltaE76(fine), 0.3);
  // A flat curve must still reach Y = 100 at a 5 nm step, which shows that the interpolated
  // illuminant power is used in the normalising sum too.
  EXPECT_NEAR(xyzOf(lab(SpectralCurve{400, 5, Values(61, 1.0)}, "A", TenDegree)).Y, 100, 1e-9);
}

// The second argument is the output length. Two values yield at most three, so asking for 2 cuts
// the last one off and asking for 4 fails. An empty input can produce only an empty output.
TEST(SpectralCurveTest, InterpolateInsertsMidpoints) {
  EXPECT_EQ(interpolate(Values{1, 3}, 3).value(), (Values{1, 2, 3}));
  EXPECT_EQ(interpolate(Values{1, 3, 7}, 5).value(), (Values{1, 2, 3, 5, 7}));
  EXPECT_EQ(interpolate(Values{4}, 1).value(), (Values{4}));
  EXPECT_EQ(interpolate(Values{1, 3}, 2).value(), (Values{1, 2}));
  EXPECT_TRUE(interpolate(Values{}, 0).value().empty());
  EXPECT_FALSE(interpolate(Values{1, 3}, 4).ok());
  EXPECT_FALSE(interpolate(Values{}, 1).ok());
}

// The observer is the inner loop, so an entry's index is 2 · illuminant + observer: 7 = 2 · 3 + 1
// is the fourth illuminant, F2, with the ten-degree observer.
TEST(SpectralCurveTest, GenerateLabsOrder) {
  const std::vector<LabColor> labs = flat(0.4).GenerateLabs().value();
  ASSERT_EQ(labs.size(), 16u);
  EXPECT_EQ(labs.front().Illuminant, "A");
  EXPECT_EQ(labs.front().Observer, TwoDegree);
  EXPECT_EQ(labs[7].Illuminant, "F2");
  EXPECT_EQ(labs[7].Observer, TenDegree);
  EXPECT_EQ(labs[12].Illuminant, "d65");
  EXPECT_EQ(labs[12].Observer, TwoDegree);
  EXPECT_EQ(labs.back().Illuminant, "d50");
  EXPECT_EQ(labs.back().Observer, TenDegree);
  // An overlong curve fails the whole call instead of returning a shorter list.
  EXPECT_FALSE((SpectralCurve{400, 10, Values(45, 1)}.GenerateLabs().ok()));
}

// ColorChecker patches (average of 30 measured charts, 400..700 nm, six decimals) against their
// published D50/2° Lab: an independent check of the tables and the integration together.
TEST(SpectralCurveTest, ColorCheckerPatchesMatchTheirPublishedLab) {
  // Each reflectance list needs 31 values to match the 400 nm start and 10 nm step used below. The
  // published Lab holds just the three coordinates, since illuminant and observer are passed to
  // lab().
  struct Patch {
    const char* name;
    Values reflectance;
    LabColor published;
  };
  const std::vector<Patch> patches = {
      {"dark skin",
       {0.061164, 0.062385, 0.062311, 0.062070, 0.061829, 0.061586, 0.061541, 0.061623, 0.062028,
        0.062964, 0.065181, 0.070271, 0.076396, 0.079491, 0.081276, 0.084290, 0.090584, 0.102902,
        0.119051, 0.134265, 0.143198, 0.146879, 0.150775, 0.158096, 0.168191, 0.178904, 0.187551,
        0.189636, 0.185773, 0.181493, 0.181605},
       {38.44178604081233, 13.60508577140121, 14.52911119820931}},
      {"blue",
       {0.101589, 0.145541, 0.199514, 0.244399, 0.282497, 0.309358, 0.307589, 0.277808, 0.230867,
        0.177540, 0.129713, 0.094279, 0.069541, 0.053989, 0.045822, 0.041667, 0.039439, 0.038310,
        0.037750, 0.037753, 0.037969, 0.038520, 0.039247, 0.039866, 0.040796, 0.042324, 0.044179,
        0.045473, 0.045844, 0.046418, 0.048368},
       {28.87239224711854, 14.80783612795511, -50.14726042130295}},
      {"yellow",
       {0.052161, 0.051985, 0.052625, 0.053984, 0.056077, 0.059423, 0.066589, 0.080681, 0.106884,
        0.152042, 0.225073, 0.335531, 0.462393, 0.558733, 0.615727, 0.649725, 0.672219, 0.693868,
        0.709952, 0.723190, 0.731435, 0.739041, 0.746200, 0.751804, 0.758159, 0.763941, 0.768689,
        0.770982, 0.775508, 0.782402, 0.790177},
       {82.27432208154319, 4.017330564838439, 79.99375700811852}},
      {"purple",
       {0.145608, 0.168534, 0.178466, 0.173014, 0.157966, 0.138785, 0.119131, 0.101395, 0.086946,
        0.075181, 0.066095, 0.060319, 0.056460, 0.053118, 0.051209, 0.051241, 0.051950, 0.051873,
        0.051198, 0.052420, 0.058413, 0.073179, 0.095516, 0.118925, 0.141394, 0.165541, 0.194046,
        0.227062, 0.265394, 0.308924, 0.354553},
       {30.495120340355697, 21.0669154691768, -20.021482150084}},
      {"white 9.5",
       {0.422603, 0.660209, 0.810975, 0.862118, 0.876576, 0.884174, 0.891036, 0.895664, 0.899316,
        0.903696, 0.907184, 0.909084, 0.910911, 0.910053, 0.911215, 0.914020, 0.913426, 0.916019,
        0.915480, 0.915842, 0.914335, 0.915467, 0.917637, 0.918627, 0.921014, 0.922910, 0.923855,
        0.921989, 0.922420, 0.924771, 0.927487},
       {96.52945862229288, -0.4708794223841073, 2.4203363153559643}},
  };
  for (const Patch& p : patches) {
    const LabColor got = lab(SpectralCurve{400, 10, p.reflectance}, "d50", TwoDegree);
    // DeltaE76 is the straight-line distance in Lab, so 0.3 bounds the combined error of L, a and
    // b rather than each one separately.
    EXPECT_LT(got.DeltaE76(p.published), 0.3) << p.name << ": " << got.String();
  }
}

}  // namespace
}  // namespace bridge::colorkit
