// SETCALIBRATION against a fake peripheral side: request checks, the tile checks in order, the
// stored calibration form, and that nothing changes unless every check passed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "colorkit/illuminant.h"
#include "handlers/calibration.h"
#include "scan_test_support.h"

namespace bridge::handlers {
namespace {

using testing::FakeScanContext;
using testing::Model;
using testing::Package;
using testing::Peripheral;
using testing::Replies;
using testing::ScaleModel;

// The tests run SetCalibrationScans to its end against a fake context that supplies the package
// and peripheral and records each call and the stored result. The handler compares white, then
// green, then blue, and stops at the first tile that fails. Only after all three pass does it
// write the white values, read the scan counts and store the calibration. The fixture's white,
// green and blue lists feed the request text, so a test changes its input by assigning to them
// before it calls calibrate.
constexpr const char* kSerial = "1E0000000002";
constexpr std::size_t kValues = 31;  // 400 to 700 nm

// Both ends are included: ramp(0.90, 0.94) rises by 0.04 / 30 a step and reaches 0.94 at index 30.
// Equal ends give a flat list.
std::vector<double> ramp(double from, double to) {
  std::vector<double> v(kValues);
  for (std::size_t i = 0; i < kValues; ++i) {
    v[i] = from + (to - from) * static_cast<double>(i) / static_cast<double>(kValues - 1);
  }
  return v;
}

// The length comes from a alone, so b must have at least as many values.
std::vector<double> times(const std::vector<double>& a, const std::vector<double>& b, double k = 1) {
  std::vector<double> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] * b[i] * k;
  return out;
}

// As in times, b must be at least as long as a, and it must hold no zero. over(white, WhiteTile)
// is the inverse of the calibration factor: 0.88 / 0.90, about 0.978, at index 0.
std::vector<double> over(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] / b[i];
  return out;
}

// The JSON library prints doubles so that they read back to the same value, which lets the tests
// compare the stored white list with exact equality.
std::string list(const std::vector<double>& v) { return nlohmann::json(v).dump(); }

// One model (identity, marked for LED adjustment): the white prediction is the white sense values
// (a little darker than the white tile, well within the white tolerance), so the factor is
// whiteTile / white, and green/blue sense values chosen as tile * white / whiteTile come out
// exactly on their tiles.
class CalibrationTest : public ::testing::Test {
 protected:
  // Also called by hand in the middle of a test to undo changes to the package and the sense
  // values, so it must set all of them afresh.
  void SetUp() override {
    auto package = Package(kSerial);
    package.AnnDescriptions = {Model(ScaleModel(kValues, 1.0), true)};
    package.Verification.WhiteTile = ramp(0.90, 0.94);
    package.Verification.GreenTile = ramp(0.10, 0.30);
    package.Verification.BlueTile = ramp(0.60, 0.05);
    // The context gets its own copy; later changes have to go through context.package to be seen
    // by the handler.
    context.package = std::make_shared<packagestore::FileInfo>(package);
    context.peripheral = Peripheral(kSerial);
    white = ramp(0.88, 0.92);
    // At index 0 this is 0.10 * 0.88 / 0.90, about 0.0978; multiplied by the factor 0.90 / 0.88 it
    // returns to the tile's 0.10.
    green = times(package.Verification.GreenTile, over(white, package.Verification.WhiteTile));
    blue = times(package.Verification.BlueTile, over(white, package.Verification.WhiteTile));
  }

  // The serial is in lower case on purpose, as replies must carry it in upper case. The extra text
  // is spliced in after sample_scans, so it has to begin with a comma.
  std::string params(const std::string& extra = "") const {
    return R"({"serial":"1e0000000002","sample_scans":{"white_sense_values":)" + list(white) +
           R"(,"green_sense_values":)" + list(green) + R"(,"blue_sense_values":)" + list(blue) + "}" +
           extra + "}";
  }

  nlohmann::json calibrate(const std::string& parameters, const std::string& name = "SETCALIBRATION") {
    // Only the replies are cleared, so one test can calibrate several times. The recorded calls
    // and the stored result add up over the whole test, and a final check on them covers every
    // run.
    replies.lines.clear();
    Command command{name, parameters};
    auto response = replies.response(name);
    bridge::testing::RunToEnd(SetCalibrationScans(command, response, context));
    return replies.only();
  }

  FakeScanContext context;
  Replies replies;
  std::vector<double> white, green, blue;
};

TEST_F(CalibrationTest, SuccessWritesStoresAndReadsTheCounts) {
  const auto reply = calibrate(params(), "setCalibration");
  EXPECT_EQ(reply["payload"]["calibration_result"], "success");
  EXPECT_EQ(reply["payload"]["serial"], kSerial);
  // Each tile's distance against its limit: green and blue sit exactly on their tiles.
  const auto& checks = reply["payload"]["tile_checks"];
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0]["tile"], "white");
  // White is darker than its tile, 0.88 against 0.90 at the start, so a distance of zero would
  // mean that no real comparison was made.
  EXPECT_GT(checks[0]["delta_e00"].get<double>(), 0.1);
  EXPECT_EQ(checks[0]["limit"], WhiteTileTolerance);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(checks[i]["tile"], i == 1 ? "green" : "blue");
    EXPECT_NEAR(checks[i]["delta_e00"].get<double>(), 0.0, 1e-6);
    EXPECT_EQ(checks[i]["limit"], VerificationTileTolerance);
    EXPECT_EQ(checks[i]["passed"], true);
  }
  ASSERT_EQ(context.calls.size(), 2u);
  EXPECT_EQ(context.calls[0].kind, "write");
  EXPECT_EQ(context.calls[0].uuid, usbserial::CalibrationSenseValuesChar);
  EXPECT_EQ(context.calls[0].data, EncodeCalibrationSenseValues(white));
  // Each value takes two bytes, so 31 values make 62.
  EXPECT_EQ(context.calls[0].data.size(), 2 * kValues);
  EXPECT_FALSE(context.calls[0].led.has_value());
  EXPECT_EQ(context.calls[1].kind, "read");
  EXPECT_EQ(context.calls[1].uuid, usbserial::LumenoScanCounts);
  ASSERT_TRUE(context.stored.has_value());
  EXPECT_EQ(context.stored->first, white);
  ASSERT_EQ(context.stored->second.size(), kValues);
  // The stored factor is tile over prediction, about 1.0227 here, not the other way round.
  EXPECT_DOUBLE_EQ(context.stored->second[0], 0.90 / 0.88);
}

// The cases also fix the order of the checks. The calorin case has no sample lists, yet it gets
// ek-not-implemented, so the device type is examined before the lists.
TEST_F(CalibrationTest, RejectedRequestsHaveNoPayload) {
  struct Case {
    const char* name;
    std::string parameters;
    const char* type;
    const char* code;
  } cases[] = {
      {"no parameters", "", "lumeno", "ek-malformed-request"},
      {"wrong kind", R"({"serial":"1E0000000002","sample_scans":{"white_sense_values":"x"}})", "lumeno",
       "ek-malformed-request"},
      {"no package", R"({"serial":"A/B"})", "lumeno", "ek-no-device-package"},
      {"not a lumeno, empty lists", R"({"serial":"1E0000000002"})", "calorin", "ek-not-implemented"},
      {"empty blue list", R"({"serial":"1E0000000002","sample_scans":{"white_sense_values":[0.5],)"
                          R"("green_sense_values":[0.5],"blue_sense_values":[]}})", "lumeno",
       "ek-invalid-parameters"},
  };
  for (const Case& c : cases) {
    context.peripheral = Peripheral(kSerial, c.type);
    calibrate(c.parameters);
    ASSERT_EQ(replies.lines.size(), 1u) << c.name;
    // Comparing the whole line also proves that no payload key is present.
    EXPECT_EQ(replies.lines[0], std::string(R"({"event":"SETCALIBRATION","error_code":")") + c.code + "\"}")
        << c.name;
  }
  context.peripheral.reset();
  EXPECT_EQ(calibrate(params())["error_code"], "ek-bluetooth-device-not-connected");
  EXPECT_TRUE(context.calls.empty());
  EXPECT_FALSE(context.stored.has_value());
}

TEST_F(CalibrationTest, FailedChecksEchoTheRequestAndChangeNothing) {
  const auto goodWhite = white, goodGreen = green, goodBlue = blue;
  struct Case {
    const char* name;
    // times(goodGreen, goodGreen, 3) squares each value and triples it, which changes both level
    // and shape: 0.0978 becomes about 0.029 at index 0.
    std::vector<double> white, green, blue;
    const char* code;
    std::vector<std::string> compared;  // the tiles in the reply, the failing one last
  } cases[] = {
      {"white far off", ramp(0.05, 0.05), goodGreen, goodBlue, "ek-failed-white-tile-calibration",
       {"white"}},
      {"green off (blue off too: green decides)", goodWhite, times(goodGreen, goodGreen, 3),
       times(goodBlue, goodBlue, 3), "ek-failed-green-verification", {"white", "green"}},
      {"blue off", goodWhite, goodGreen, times(goodBlue, goodBlue, 3), "ek-failed-blue-verification",
       {"white", "green", "blue"}},
  };
  for (const Case& c : cases) {
    // params() reads the fixture's members, so the case's lists must be copied there first.
    white = c.white;
    green = c.green;
    blue = c.blue;
    const auto reply = calibrate(params(R"(,"illuminant":"D50","observer":"TWO_DEGREE")"));
    EXPECT_EQ(reply["error_code"], c.code) << c.name;
    const auto& payload = reply["payload"];
    EXPECT_EQ(payload["serial"], kSerial) << c.name;
    EXPECT_EQ(payload["illuminant"], "d50") << c.name;
    EXPECT_EQ(payload["observer"], colorkit::TwoDegree) << c.name;
    EXPECT_EQ(payload["sample_scans"]["white_sense_values"].size(), kValues) << c.name;
    // The raw text is searched because the parsed object does not keep the order of the keys.
    EXPECT_NE(replies.lines[0].find(R"("payload":{"serial":"1E0000000002","sample_scans":{"white_sense_values":[)"),
              std::string::npos);
    const auto& checks = payload["tile_checks"];
    ASSERT_EQ(checks.size(), c.compared.size()) << c.name;
    for (std::size_t i = 0; i < checks.size(); ++i) {
      EXPECT_EQ(checks[i]["tile"], c.compared[i]) << c.name;
      // Comparison ends at the first failure, so only the last entry may be over its limit, and
      // passed must agree with the numbers.
      const bool last = i + 1 == checks.size();
      EXPECT_EQ(checks[i]["passed"], !last) << c.name;
      EXPECT_EQ(checks[i]["delta_e00"].get<double>() > checks[i]["limit"].get<double>(), last) << c.name;
    }
  }
  EXPECT_TRUE(context.calls.empty());
  EXPECT_FALSE(context.stored.has_value());
}

TEST_F(CalibrationTest, ComparesUnderD65TenDegreeByDefault) {
  // Blue is made to fail because the failure reply echoes the illuminant and observer that were
  // used.
  blue = times(blue, blue, 3);
  const auto reply = calibrate(params());
  EXPECT_EQ(reply["payload"]["illuminant"], "d65");
  EXPECT_EQ(reply["payload"]["observer"], colorkit::TenDegree);
  // An unknown illuminant falls back to the default and is not rejected.
  const auto unknown = calibrate(params(R"(,"illuminant":"E","observer":"7°")"));
  EXPECT_EQ(unknown["payload"]["illuminant"], "d65");
}

TEST_F(CalibrationTest, UnusableInputEndsWithAnErrorReply) {
  // A white tile longer than the prediction.
  context.package->Verification.WhiteTile.push_back(0.9);
  EXPECT_EQ(calibrate(params())["error_code"], "ek-invalid-parameters");
  context.package->Verification.WhiteTile.pop_back();

  // White values the stored form cannot hold pass the checks but are not written.
  context.package->Verification.WhiteTile = ramp(1.0, 1.25);
  // With white equal to its tile the ratio is 1, so all three tiles match, yet values near 1.25
  // lie above the storable maximum of 1.2.
  white = context.package->Verification.WhiteTile;
  green = times(context.package->Verification.GreenTile, over(white, context.package->Verification.WhiteTile));
  blue = times(context.package->Verification.BlueTile, over(white, context.package->Verification.WhiteTile));
  auto reply = calibrate(params());
  EXPECT_EQ(reply["error_code"], "ek-invalid-parameters");
  ASSERT_TRUE(reply.contains("payload"));
  // Every tile passed before the values were found unstorable: the reply says so.
  EXPECT_EQ(reply["payload"]["tile_checks"].size(), 3u);

  // A model that cannot be evaluated.
  SetUp();
  // Without bias weights the prediction fails before the first comparison, unlike the case above,
  // where the failure came after all three.
  context.package->AnnDescriptions[0].Data.BiasWeights.clear();
  reply = calibrate(params());
  EXPECT_EQ(reply["error_code"], "ek-spectrum-computation-failed");
  EXPECT_FALSE(reply["payload"].contains("tile_checks"));  // no tile was compared
  EXPECT_TRUE(context.calls.empty());
  EXPECT_FALSE(context.stored.has_value());
}

TEST_F(CalibrationTest, WriteFailureHasNoPayloadAndStoresNothing) {
  // The queued error answers the write. Storing comes after the write, so a calibration the device
  // did not accept is never kept.
  context.writeReplies.push_back(utils::ErrCharacteristingMissing);
  auto reply = calibrate(params());
  EXPECT_EQ(reply["error_code"], "ek-characteristic-missing");
  EXPECT_FALSE(reply.contains("payload"));
  EXPECT_FALSE(context.stored.has_value());
}

TEST(CalibrationFormTest, StoredBytes) {
  // The range 0.2 to 1.2 is spread over 16 bits, high byte first: 0.45 lies a quarter of the way
  // up and gives 0x4000, and 0.7 lies halfway and gives 0x7FFF. Both ends can be stored.
  struct Case {
    double value;
    std::vector<std::uint8_t> bytes;
  } cases[] = {{0.2, {0x00, 0x00}}, {0.45, {0x40, 0x00}}, {1.2, {0xFF, 0xFF}}, {0.7, {0x7F, 0xFF}}};
  for (const Case& c : cases) {
    const std::vector<double> v{c.value};
    EXPECT_EQ(EncodeCalibrationSenseValues(v), c.bytes) << c.value;
    EXPECT_TRUE(StorableCalibration(v)) << c.value;
  }
  // One value below 0.2 is enough to refuse the whole list.
  EXPECT_FALSE(StorableCalibration(std::vector<double>{0.5, 0.19}));
  EXPECT_FALSE(StorableCalibration(std::vector<double>{1.2000001}));
}

}  // namespace
}  // namespace bridge::handlers
