// The pure parts of a scan: the model chain with its flags, the correction factor, the rounding
// and the JSON form of a reading.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "handlers/predict_spectrum.h"
#include "handlers/scan.h"
#include "handlers/spectrum_reading.h"
#include "scan_test_support.h"

namespace bridge::handlers {
namespace {

using testing::Model;
using testing::Package;
using testing::ScaleModel;

// Both overloads return the exact text written, so the tests below check key order and number
// format as clients receive them.
std::string encode(const SpectrumReading& reading) {
  json::Writer w;
  writeJson(w, reading);
  return w.take();
}

std::string encode(const LabJSON& lab) {
  json::Writer w;
  writeJson(w, lab);
  return w.take();
}

TEST(LabJsonTest, RoundsToFiveDecimalsKeepingTheSign) {
  // Ties go away from zero: 0.000005 becomes 0.00001 and -0.000005 becomes -0.00001. A negative
  // value that rounds to zero keeps its sign as "-0". Trailing zeros are dropped, so -3.999996
  // gives "-4".
  struct Case {
    double in;
    const char* out;
  } cases[] = {{52.1234567, "52.12346"}, {-0.000004, "-0"},  {0.000005, "0.00001"},
               {-0.000005, "-0.00001"},  {12.0, "12"},       {-3.999996, "-4"}};
  for (const Case& c : cases) {
    // With no illuminant the field is written as null, while a missing observer is written as
    // TWO_DEGREE.
    LabJSON lab{c.in, 0, 0, std::nullopt, std::nullopt};
    EXPECT_EQ(encode(lab), std::string("{\"L\":") + c.out +
                               ",\"a\":0,\"b\":0,\"illuminant\":null,\"observer\":\"TWO_DEGREE\"}")
        << c.in;
  }
}

TEST(LabJsonTest, ObserverNames) {
  LabJSON ten{1, 2, 3, "F11", colorkit::TenDegree};
  EXPECT_EQ(encode(ten), R"({"L":1,"a":2,"b":3,"illuminant":"F11","observer":"TEN_DEGREE"})");
  LabJSON two{1, 2, 3, "d50", colorkit::TwoDegree};
  EXPECT_EQ(encode(two), R"({"L":1,"a":2,"b":3,"illuminant":"d50","observer":"TWO_DEGREE"})");
}

TEST(SpectrumReadingTest, FieldOrderAndOmittedFields) {
  // ScanCount and SenseValues stay unset for the first comparison, and their keys must then be
  // absent rather than 0 or an empty list.
  SpectrumReading r;
  r.Curve = {400, 10, {0.5, 0.25}};
  r.Batch = "B";
  r.Model = "M";
  r.Serial = "S";
  r.LabColor = {50, 1, -1, "d50", colorkit::TwoDegree};
  r.HexCode = "#777777";
  EXPECT_EQ(encode(r),
            R"({"start":400,"step":10,"curve":[0.5,0.25],"batch":"B","model":"M","serial":"S",)"
            R"("lab":{"L":50,"a":1,"b":-1,"illuminant":"d50","observer":"TWO_DEGREE"},"hex":"#777777"})");
  // Once set, scan_count goes between serial and lab, and sense_values goes last.
  r.ScanCount = 7;
  r.SenseValues = {0.125};
  EXPECT_EQ(encode(r),
            R"({"start":400,"step":10,"curve":[0.5,0.25],"batch":"B","model":"M","serial":"S",)"
            R"("scan_count":7,"lab":{"L":50,"a":1,"b":-1,"illuminant":"d50","observer":"TWO_DEGREE"},)"
            R"("hex":"#777777","sense_values":[0.125]})");
}

TEST(PredictSpectrumTest, WithoutModelsTheInputIsRoundedToSixPlaces) {
  const auto package = Package("S");
  // The first two values lie just either side of a rounding boundary: 0.12345649 goes down to
  // 0.123456 and 0.12345651 up to 0.123457.
  const std::vector<double> in{0.12345649, 0.12345651, -0.0000004};
  // Correction is requested without a factor, yet this succeeds, because the package has no model
  // marked for it.
  auto out = predictSpectrum(in, package, nullptr, FlagLedCorrection);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, (std::vector<double>{0.123456, 0.123457, -0.0}));
  // The comparison above treats 0.0 and -0.0 as equal, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit((*out)[2]));
}

// Two models: x2 (marked for LED adjustment), then +1. The flags decide where the factor enters
// and where the chain stops.
TEST(PredictSpectrumTest, FlagsAndCorrectionFactor) {
  auto package = Package("S");
  package.AnnDescriptions = {Model(ScaleModel(2, 2.0), true), Model(ScaleModel(2, 1.0, 1.0), false)};
  const std::vector<double> in{0.25, 0.5};
  const std::vector<double> factor{2.0, 2.0};
  // Traced for the input 0.25: the first model gives 0.5, the factor 2 makes it 1.0 and the second
  // model 2.0. Leaving before the correction returns 0.5, and leaving after it returns 1.0.
  struct Case {
    const char* name;
    const std::vector<double>* factor;
    int flags;
    std::optional<std::vector<double>> out;  // nothing: "ek-spectrum-computation-failed"
  } cases[] = {
      {"scan: corrected before the second model", &factor, FlagLedCorrection, {{2.0, 3.0}}},
      // An uncorrected spectrum would be reported as a measurement: it is refused instead.
      {"scan without a factor fails", nullptr, FlagLedCorrection, std::nullopt},
      {"exit before correction", &factor, FlagExitBeforeCorrection, {{0.5, 1.0}}},
      {"exit before correction needs no factor", nullptr, FlagExitBeforeCorrection, {{0.5, 1.0}}},
      {"exit after correction", &factor, FlagLedCorrection + FlagExitAfterCorrection, {{1.0, 2.0}}},
      {"exit after correction without a factor fails", nullptr,
       FlagLedCorrection + FlagExitAfterCorrection, std::nullopt},
  };
  for (const Case& c : cases) {
    auto out = predictSpectrum(in, package, c.factor, c.flags);
    // An absent expectation means that the call must fail, so there is no value to compare.
    if (!c.out) {
      EXPECT_EQ(out.error(), utils::ErrSpectrumComputation) << c.name;
      continue;
    }
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(*out, *c.out) << c.name;
  }
}

TEST(PredictSpectrumTest, FailsInsteadOfReadingPastAList) {
  auto package = Package("S");
  package.AnnDescriptions = {Model(ScaleModel(3, 1.0), true)};
  const std::vector<double> in{0.1, 0.2, 0.3};
  // Two entries for a prediction of three values: the third would have no factor.
  const std::vector<double> shortFactor{1.0, 1.0};
  EXPECT_EQ(predictSpectrum(in, package, &shortFactor, FlagLedCorrection).error(),
            utils::ErrSpectrumComputation);

  auto broken = Package("S");
  auto model = ScaleModel(3, 1.0);
  model.BiasWeights.clear();  // too short for its own layer types
  // Not marked for adjustment, so the missing factor cannot be the reason for the failure; it has
  // to come from the model.
  broken.AnnDescriptions = {Model(model, false)};
  EXPECT_EQ(predictSpectrum(in, broken, nullptr, FlagLedCorrection).error(),
            utils::ErrSpectrumComputation);
}

TEST(CorrectionFactorTest, WhiteTileOverPrediction) {
  auto package = Package("S");
  package.AnnDescriptions = {Model(ScaleModel(2, 2.0), true), Model(ScaleModel(2, 10.0), false)};
  package.Verification.WhiteTile = {0.9, 0.8, 0.7};  // longer than the prediction: fine
  // The factor is the white tile divided by the output of the marked model: 0.25 becomes 0.5, and
  // 0.9 / 0.5 is 1.8. The second model is not applied; its factor of 10 would show in the result.
  auto factor = lumenoCorrectionFactor(package, std::vector<double>{0.25, 0.2});
  ASSERT_TRUE(factor.ok());
  EXPECT_DOUBLE_EQ((*factor)[0], 0.9 / 0.5);
  EXPECT_DOUBLE_EQ((*factor)[1], 0.8 / 0.4);
  // The length follows the prediction, so the tile's third value is ignored.
  EXPECT_EQ(factor->size(), 2u);

  package.Verification.WhiteTile = {0.9};
  // A tile shorter than the prediction is refused, since the second value would have nothing to be
  // divided into.
  EXPECT_EQ(lumenoCorrectionFactor(package, std::vector<double>{0.25, 0.2}).error(),
            utils::ErrSpectrumComputation);
  package.Verification.WhiteTile = {0.9, 0.8};
  // An input of 0.0 gives a prediction of 0.0, and dividing by it would yield an infinite factor.
  EXPECT_EQ(lumenoCorrectionFactor(package, std::vector<double>{0.25, 0.0}).error(),
            utils::ErrSpectrumComputation);
}

}  // namespace
}  // namespace bridge::handlers
