// Conversions between the colour records, Bradford adaptation and the text forms.
#include <cmath>

#include <gtest/gtest.h>

#include "colorkit/color.h"
#include "colorkit/plain_text.h"

namespace bridge::colorkit {
namespace {

// Leaves room for floating-point rounding only; tests that depend on rounded published matrices
// pass a wider tolerance of their own.
constexpr double kTight = 1e-9;

// Compares the three coordinates on the scale where white has Y = 100. Illuminant and observer are
// not looked at, so tests that care about them check them separately.
void expectXyz(const XYZColor& got, double x, double y, double z, double tolerance) {
  EXPECT_NEAR(got.X, x, tolerance);
  EXPECT_NEAR(got.Y, y, tolerance);
  EXPECT_NEAR(got.Z, z, tolerance);
}

// Like expectXyz, this leaves the illuminant and observer names to the caller.
void expectLab(const LabColor& got, double l, double a, double b, double tolerance) {
  EXPECT_NEAR(got.L, l, tolerance);
  EXPECT_NEAR(got.A, a, tolerance);
  EXPECT_NEAR(got.B, b, tolerance);
}

TEST(ColorConversionTest, WhiteRgbIsTheD50White) {
  const RGBColor white{255, 255, 255};
  const LabColor lab = white.ToLab();
  expectLab(lab, 100, 0, 0, kTight);
  // The conversion from RGB labels its result itself, since an RGB colour carries no illuminant or
  // observer.
  EXPECT_EQ(lab.Illuminant, "d50");
  EXPECT_EQ(lab.Observer, TwoDegree);
  auto xyz = lab.ToXYZ("d50");
  // ToXYZ returns a value or an error, so success must be established before the dereference; the
  // same ASSERT guards the other conversions here.
  ASSERT_TRUE(xyz.ok());
  expectXyz(*xyz, 96.422, 100, 82.521, kTight);
}

TEST(ColorConversionTest, LabToXyzUsesTheRequestedPairNotTheValuesOwn) {
  // The colour is labelled "A" and 2°, yet the result must be the d65 10° white. Lab (100, 0, 0)
  // maps to whichever white is used, so the numbers show directly which one was taken.
  const LabColor white{100, 0, 0, "A", TwoDegree};
  auto xyz = white.ToXYZWithObserver("d65", TenDegree);
  ASSERT_TRUE(xyz.ok());
  expectXyz(*xyz, 94.811, 100, 107.304, kTight);
  EXPECT_EQ(xyz->Illuminant, "d65");
  EXPECT_EQ(xyz->Observer, TenDegree);
  // ToXYZ always takes the 2° white.
  expectXyz(*LabColor{100, 0, 0, "d65", TenDegree}.ToXYZ("d65"), 95.047, 100, 108.883, kTight);
}

TEST(ColorConversionTest, LabXyzRoundTripCoversBothBranches) {
  // Dark colours (L ≤ 8, f³ ≤ ε) use the linear segment; the round trip holds on both sides.
  for (const LabColor& lab : {LabColor{50, 20, -30}, LabColor{5, 2, -3}, LabColor{8, 0, 0},
                             LabColor{90, -80, 70}, LabColor{1, 30, -40}}) {
    // On the CIELAB scale f = (L + 16) / 116, so L = 8 gives f³ of about 0.008856, right at the
    // switch. {1, 30, -40} mixes the branches: Y is on the linear segment while f for Z is 0.147 +
    // 0.2 = 0.347, on the cubic one.
    auto xyz = lab.ToXYZ("d65");
    ASSERT_TRUE(xyz.ok());
    auto back = xyz->ToLab();
    ASSERT_TRUE(back.ok());
    expectLab(*back, lab.L, lab.A, lab.B, 1e-9);
    EXPECT_EQ(back->Illuminant, "d65");
  }
}

TEST(ColorConversionTest, CubeRootIsTheTwelveDigitPower) {
  // The twelve-digit exponent differs from an exact cube root by about 3e-13 relatively; for
  // Y = 50 that moves L* by a few 1e-12, which a stored value would show.
  const XYZColor xyz{50, 50, 50, "E", TwoDegree};
  auto lab = xyz.ToLab();
  ASSERT_TRUE(lab.ok());
  // Y is half of the white's, so L* is about 76.07. The next check makes the test fail if the
  // power is replaced by an exact cube root, which would look like a harmless simplification.
  EXPECT_DOUBLE_EQ(lab->L, 116 * std::pow(0.5, 0.333333333333) - 16);
  EXPECT_NE(lab->L, 116 * std::cbrt(0.5) - 16);
}

TEST(ColorConversionTest, UnknownWhitePointIsAnError) {
  // White points are looked up by exact spelling, so "D65" is unknown where "d65" is not. The
  // other lines cover an unknown observer, an unknown source and an unknown target, because each
  // entry point has to pass the failed lookup on.
  EXPECT_FALSE((LabColor{50, 0, 0}.ToXYZ("D65").ok()));
  EXPECT_FALSE((LabColor{50, 0, 0}.ToXYZWithObserver("d65", "5\xC2\xB0").ok()));
  EXPECT_FALSE((XYZColor{50, 50, 50, "X", TwoDegree}.ToLab().ok()));
  EXPECT_FALSE((XYZColor{50, 50, 50, "d65", TwoDegree}.AdaptationWithObserver("Q", TwoDegree).ok()));
  EXPECT_FALSE((LabColor{50, 0, 0}.Adapt("d65", "nope").ok()));
}

TEST(ColorConversionTest, AdaptationToTheOwnIlluminantIgnoresTheObserver) {
  const XYZColor xyz{40, 50, 60, "d65", TwoDegree};
  // Source and target illuminant are equal, so the result is the plain ToLab one. The requested
  // 10° is dropped, and the colour keeps its own 2° label.
  auto adapted = xyz.AdaptationWithObserver("d65", TenDegree);
  ASSERT_TRUE(adapted.ok());
  const LabColor plain = xyz.ToLab().value();
  EXPECT_EQ(adapted->L, plain.L);
  EXPECT_EQ(adapted->A, plain.A);
  EXPECT_EQ(adapted->Observer, TwoDegree);
}

TEST(ColorConversionTest, BradfordCarriesWhiteOntoWhite) {
  // The white of one illuminant lands on the white of the other: Lab (100, 0, 0) again, up to
  // the rounding of the published inverse matrix.
  for (std::string_view from : AllIlluminants) {
    // The pairs include each illuminant with itself and both directions of every other pair.
    for (std::string_view to : AllIlluminants) {
      auto adapted = LabColor{100, 0, 0}.Adapt(from, to);
      ASSERT_TRUE(adapted.ok());
      expectLab(*adapted, 100, 0, 0, 2e-3);
      EXPECT_EQ(adapted->Illuminant, to);
    }
  }
}

TEST(ColorConversionTest, AdaptationMatrixFollowsItsDefinition) {
  // Table whites have Y = 1, while colours run to 100, hence the factor 100 on the source colour
  // below. The two whites are passed unscaled, because only their ratio matters to the adaptation.
  const WhitePoint d65 = *whitePointRef("d65", TwoDegree);
  const WhitePoint d50 = *whitePointRef("d50", TwoDegree);
  const auto out = adaptation(bradfordMatrix(), bradfordInverse(),
                              {d65.X * 100, d65.Y * 100, d65.Z * 100}, d65, d50);
  // The d65 white must arrive at the d50 white, here on the 0..100 scale. The tolerance absorbs
  // the rounding of the matrices.
  EXPECT_NEAR(out[0], 96.422, 0.01);
  EXPECT_NEAR(out[1], 100, 0.01);
  EXPECT_NEAR(out[2], 82.521, 0.01);
}

TEST(ColorConversionTest, LchAngles) {
  struct Case {
    LabColor lab;
    double c;
    double h;
  };
  // Besides plain angles the list holds the awkward ones. atan2 of two negative zeros is -π, yet a
  // neutral colour must have hue 0. For {1, -1e-300} the angle is a hair below zero, and adding
  // 360 rounds to exactly 360, which has to fold back to 0.
  for (const Case& k : {Case{{50, 0, -10}, 10, 270}, Case{{50, 0, 0}, 0, 0},
                        Case{{50, -0.0, -0.0}, 0, 0}, Case{{50, 3, 4}, 5, 53.13010235415598},
                        Case{{50, -1, 0}, 1, 180}, Case{{50, 1, -1e-300}, 1, 0}}) {
    const LCH lch = k.lab.ToLCH();
    EXPECT_EQ(lch.L, 50);
    EXPECT_NEAR(lch.C, k.c, 1e-12);
    EXPECT_NEAR(lch.H, k.h, 1e-9) << k.lab.A << "," << k.lab.B;
    EXPECT_GE(lch.H, 0);
    // The upper bound is exclusive. The tolerance check above cannot show that on its own, so the
    // range is tested separately.
    EXPECT_LT(lch.H, 360);
  }
}

TEST(ColorConversionTest, XyzToRgbClampsAndIgnoresTheIlluminant) {
  // These are the D50 white's numbers under a d65, 10° label. They come out as full white because
  // ToRGB reads the coordinates as D50 whatever the label says.
  const RGBColor white = XYZColor{96.422, 100, 82.521, "d65", TenDegree}.ToRGB();
  EXPECT_NEAR(white.R, 255, 0.01);
  EXPECT_NEAR(white.G, 255, 0.01);
  EXPECT_NEAR(white.B, 255, 0.01);
  // A negative component counts as 0: the same as passing 0.
  const RGBColor negative = XYZColor{-20, 30, 10, "d50", TwoDegree}.ToRGB();
  const RGBColor zero = XYZColor{0, 30, 10, "d50", TwoDegree}.ToRGB();
  EXPECT_EQ(negative.R, zero.R);
  EXPECT_EQ(negative.G, zero.G);
  EXPECT_EQ(negative.B, zero.B);
  // Out of gamut: channels clamp to 0 and 255 before the hex form.
  const RGBColor vivid = XYZColor{0, 90, 0, "d50", TwoDegree}.ToRGB();
  // A high Y with no X or Z drives red and blue below 0 and green above 1 in linear light; the
  // clamp turns that into exactly 0 and 255.
  EXPECT_EQ(vivid.R, 0);
  EXPECT_EQ(vivid.G, 255);
  EXPECT_EQ(vivid.ToHex(), "#00FF00");
}

TEST(ColorConversionTest, Companding) {
  // 0.0031308 is the switch point itself and belongs to the linear segment, so the comparison is
  // exact. Input outside 0..1 is clamped, not extrapolated.
  EXPECT_EQ(rgbconv(0.0031308), 12.92 * 0.0031308);
  EXPECT_DOUBLE_EQ(rgbconv(0.5), 1.055 * std::pow(0.5, 1 / 2.4) - 0.055);
  EXPECT_EQ(rgbconv(-1), 0);
  EXPECT_EQ(rgbconv(2), 1);
}

TEST(ColorConversionTest, HexAndIntegerForms) {
  const RGBColor rgb{255, 128.9, 0.5};
  // Channels are truncated, not rounded: 128.9 becomes 128 = 0x80 and 0.5 becomes 0.
  EXPECT_EQ(rgb.ToHex(), "#FF8000");
  // This form also clears the low three bits of each channel: 0xFF becomes 0xF8, and 0x80 stays.
  // In the last line of this group 10 = 0x0A becomes 0x08 and 7.99, cut to 7, becomes 0.
  EXPECT_EQ(rgb.ToRDHex(), "#F88000");
  // Red is the highest byte: 255 * 65536 + 128 * 256 + 0 = 16744448.
  EXPECT_EQ(rgb.ToInt(), 16744448);
  EXPECT_EQ((RGBColor{254.9, 10, 7.99}.ToRDHex()), "#F80800");
  // Hand-made channels outside 0..255 keep the form six digits long.
  EXPECT_EQ((RGBColor{300, -4, std::nan("")}.ToHex()), "#FF0000");
  // 300 is limited to 255, and both -4 and NaN count as 0. Converting such a double to an integer
  // type unchecked could be undefined behaviour in C++.
  EXPECT_EQ((RGBColor{300, -4, std::nan("")}.ToInt()), 255 * 65536);
}

TEST(ColorConversionTest, ScanPipelineHexOfAMeasuredLab) {
  // Lab → XYZ (2° white) → RGB (as D50) → hex, as a scan reply derives its colour.
  // A neutral L* = 60 is sRGB 144.55 in every channel.
  const LabColor grey{60, 0, 0, "d65", TenDegree};
  // The d50 white is requested although the colour is labelled d65, because ToRGB expects D50
  // coordinates. 144.55 is then cut to 144 = 0x90.
  auto xyz = grey.ToXYZ("d50");
  ASSERT_TRUE(xyz.ok());
  EXPECT_EQ(xyz->ToRGB().ToHex(), "#909090");
}

TEST(ColorConversionTest, NormalizedVectorAndBatch) {
  const LabColor lab{50, 0, -128, "d65", TwoDegree};
  // L = 50 and a = 0 both land on 0.5, and b = -128 on 0, the bottom of the range. The three
  // results are exact in binary, so the arrays compare with ==.
  EXPECT_EQ(lab.NormalizedVector(), (std::array<double, 3>{0.5, 0.5, 0}));
  const BatchedLab batched = lab.WithBatch("B-7");
  EXPECT_EQ(batched.Batch, "B-7");
  // WithBatch takes no priority; the field starts at 0.
  EXPECT_EQ(batched.Priority, 0);
  EXPECT_EQ(batched.LabColor.Illuminant, "d65");
}

TEST(ColorConversionTest, TextForms) {
  // The text is fixed at three decimals, and a small negative value keeps its sign as -0.000.
  EXPECT_EQ((LabColor{50, 2.5, -0.0004}.String()), "Lab(50.000, 2.500, -0.000)");
  EXPECT_EQ((XYZColor{96.4224, 100, 82.5215, "d50", TwoDegree}.String()),
            "XYZ(96.422, 100.000, 82.522)");
  EXPECT_EQ((LabColor{50, 2.5, 0, "d65", TwoDegree}.WithBatch("b1").String()),
            "BatchLab({50 2.5 0 d65 2\xC2\xB0}, b1)");
  // The batch form uses plain numbers, not three decimals, and prints absent names as <nil>. An
  // empty batch still leaves the comma and the space.
  EXPECT_EQ((LabColor{5, -245, 1e-7}.WithBatch("").String()), "BatchLab({5 -245 1e-07 <nil> <nil>}, )");
}

TEST(ColorConversionTest, PlainNumbers) {
  struct Case {
    double v;
    const char* want;
  };
  // The digits are the fewest that read back as the same double, hence 0.30000000000000004 for 0.1
  // + 0.2. The exponent form starts at 1e+06 and at 1e-05, while 123456 and 0.0001 stay plain; the
  // exponent has at least two digits. Negative zero keeps its sign.
  for (const Case& c : {Case{10, "10"}, Case{-245, "-245"}, Case{0.5, "0.5"}, Case{0, "0"},
                        Case{-0.0, "-0"}, Case{123456, "123456"}, Case{1e6, "1e+06"},
                        Case{1234567, "1.234567e+06"}, Case{0.0001, "0.0001"},
                        Case{0.00001, "1e-05"}, Case{1.5e-300, "1.5e-300"},
                        Case{0.1 + 0.2, "0.30000000000000004"}}) {
    EXPECT_EQ(plainNumber(c.v), c.want);
  }
}

}  // namespace
}  // namespace bridge::colorkit
