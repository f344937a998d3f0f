// The SCAN handler against a fake peripheral side: request checks and their replies, the reading,
// the bounded retry, and errors instead of reads past a list.
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "colorkit/spectral_curve.h"
#include "colorkit/xyz_color.h"
#include "handlers/scan.h"
#include "scan_test_support.h"

namespace bridge::handlers {
namespace {

using testing::FakeScanContext;
using testing::Model;
using testing::Package;
using testing::Peripheral;
using testing::Replies;
using testing::ScaleModel;

constexpr const char* kSerial = "1E0000000002";

// Runs the SCAN handler against a fake context that stands for the package, the peripheral and the
// write to it. Tests change the context, call scan() and then look at the reply and at the writes
// recorded in context.calls.
class ScanHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context.package = std::make_shared<packagestore::FileInfo>(Package(kSerial));
    context.peripheral = Peripheral(kSerial);
    // The fake adds one for the scan it performs, so a successful reply reports 42.
    context.peripheral->ScanCount = 41;
  }

  nlohmann::json scan(const std::string& parameters, const std::string& name = "SCAN") {
    Command command{name, parameters};
    auto response = replies.response(name);
    // The command and the response are locals that the handler uses, so it has to be finished
    // before this function returns.
    bridge::testing::RunToEnd(Scan(command, response, context));
    // Reply lines accumulate in `replies`. A test that scans more than once clears them first, so
    // that just the new reply is there.
    return replies.only();
  }

  FakeScanContext context;
  Replies replies;
};

TEST_F(ScanHandlerTest, DefaultsToD50TwoDegree) {
  // The serial is typed in lower case and still matches; the payload then shows it in upper case.
  const auto reply = scan(R"({"serial":"1e0000000002"})", "scan");
  EXPECT_EQ(reply["event"], "scan");
  EXPECT_FALSE(reply.contains("error_code"));
  const auto& p = reply["payload"];
  EXPECT_EQ(p["serial"], kSerial);
  EXPECT_EQ(p["batch"], "B7");
  EXPECT_EQ(p["model"], "LM-1");
  EXPECT_EQ(p["scan_count"], 42);
  // This package has no models, so the curve is the measured values themselves.
  EXPECT_EQ(p["curve"], nlohmann::json::parse("[0.5,0.25]"));
  EXPECT_EQ(p["sense_values"], nlohmann::json::parse("[0.5,0.25]"));
  EXPECT_EQ(p["lab"]["illuminant"], "d50");
  EXPECT_EQ(p["lab"]["observer"], "TWO_DEGREE");

  auto lab = colorkit::SpectralCurve{400, 10, {0.5, 0.25}}.ToLab("d50", colorkit::TwoDegree);
  ASSERT_TRUE(lab.ok());
  // The reply rounds to five decimals, which can move a value by up to 0.000005; the tolerance
  // allows just that.
  EXPECT_NEAR(p["lab"]["L"].get<double>(), lab->L, 5e-6);
  EXPECT_NEAR(p["lab"]["a"].get<double>(), lab->A, 5e-6);
  // Computed from the unrounded Lab values, so the colour must not be derived from the rounded
  // ones in the reply.
  EXPECT_EQ(p["hex"], lab->ToXYZ("d50")->ToRGB().ToHex());

  // One scan is a single write: one byte to the scan characteristic, with a cyan LED.
  ASSERT_EQ(context.calls.size(), 1u);
  EXPECT_EQ(context.calls[0].uuid, usbserial::SpectralScanChar);
  EXPECT_EQ(context.calls[0].data, std::vector<std::uint8_t>{0x20});
  EXPECT_EQ(context.calls[0].led, utils::Cyan);
}

TEST_F(ScanHandlerTest, IlluminantAndObserver) {
  // Names are accepted in either case but reported in one fixed spelling: "f11" becomes "F11" and
  // "D65" becomes "d65". Unknown values are no error: the illuminants "E" and "xyz" fall back to
  // d50, and the observer "3°" to two degrees.
  struct Case {
    const char* lab;
    const char* illuminant;
    const char* observer;
    const char* observerName;
    const char* hexIlluminant;
  } cases[] = {
      {R"({"illuminant":"f11","observer":"ten_degree"})", "F11", colorkit::TenDegree, "TEN_DEGREE", "F11"},
      {R"({"illuminant":"D65","observer":"10°"})", "d65", colorkit::TenDegree, "TEN_DEGREE", "d65"},
      {R"({"illuminant":"E","observer":"3°"})", "d50", colorkit::TwoDegree, "TWO_DEGREE", "d50"},
      {R"({"illuminant":"xyz"})", "d50", colorkit::TwoDegree, "TWO_DEGREE", "d50"},
  };
  // An uneven curve, so that a wrong illuminant or observer shows in the results.
  context.senseValues = {0.2, 0.4, 0.6, 0.8, 0.7, 0.5};
  for (const Case& c : cases) {
    replies.lines.clear();
    const auto reply = scan(std::string(R"({"serial":"1E0000000002","lab":)") + c.lab + "}");
    ASSERT_FALSE(reply.contains("error_code")) << c.lab;
    const auto& lab = reply["payload"]["lab"];
    EXPECT_EQ(lab["illuminant"], c.illuminant) << c.lab;
    EXPECT_EQ(lab["observer"], c.observerName) << c.lab;
    auto expected = colorkit::SpectralCurve{400, 10, context.senseValues}.ToLab(c.illuminant, c.observer);
    ASSERT_TRUE(expected.ok());
    EXPECT_NEAR(lab["L"].get<double>(), expected->L, 5e-6) << c.lab;
    EXPECT_NEAR(lab["b"].get<double>(), expected->B, 5e-6) << c.lab;
    // The hex colour always comes from the illuminant's 2° white point.
    EXPECT_EQ(reply["payload"]["hex"], expected->ToXYZ(c.hexIlluminant)->ToRGB().ToHex()) << c.lab;
  }
}

TEST_F(ScanHandlerTest, RefusedRequestsEchoTheParameters) {
  context.package = std::make_shared<packagestore::FileInfo>(Package(kSerial));
  // Empty parameters and a numeric serial cannot be decoded and are malformed. A missing serial
  // decodes but is invalid. A well-formed serial that does not belong to the package, path-like
  // ones included, gets the package error.
  struct Case {
    const char* parameters;
    const char* code;
    const char* payload;
  } cases[] = {
      {"", "ek-malformed-request", "null"},
      {R"({"serial": 12})", "ek-malformed-request", R"({"serial":12})"},
      {R"({"lab": {"illuminant": "d65"}})", "ek-invalid-parameters", R"({"lab":{"illuminant":"d65"}})"},
      {R"({"serial":"CA1000000003"})", "ek-no-device-package", R"({"serial":"CA1000000003"})"},
      {R"({"serial":"../../etc/passwd"})", "ek-no-device-package", R"({"serial":"../../etc/passwd"})"},
      {R"({"serial":"A/B"})", "ek-no-device-package", R"({"serial":"A/B"})"},
  };
  for (const Case& c : cases) {
    replies.lines.clear();
    scan(c.parameters);
    ASSERT_EQ(replies.lines.size(), 1u);
    // Compares the whole line, which also fixes the key order and shows that the echoed parameters
    // lose their optional blanks.
    EXPECT_EQ(replies.lines[0],
              std::string(R"({"event":"SCAN","error_code":")") + c.code + R"(","payload":)" + c.payload + "}")
        << c.parameters;
  }
  // Each refusal comes before the peripheral is touched.
  EXPECT_TRUE(context.calls.empty());
}

TEST_F(ScanHandlerTest, NotConnectedAndWriteErrors) {
  // The package is still there, so the request gets past that check and stops at the missing
  // connection.
  context.peripheral.reset();
  auto reply = scan(R"({"serial":"1E0000000002"})");
  EXPECT_EQ(reply["error_code"], "ek-bluetooth-device-not-connected");

  context.peripheral = Peripheral(kSerial);
  replies.lines.clear();
  // Queued replies are used up before the fake falls back to its normal one. An error from the
  // write ends the request, and its text becomes the error code.
  context.writeReplies.push_back(utils::SerialPortClosed);
  reply = scan(R"({"serial":"1E0000000002"})");
  EXPECT_EQ(reply["error_code"], "serial port closed");
  EXPECT_EQ(reply["payload"], nlohmann::json::parse(R"({"serial":"1E0000000002"})"));
}

TEST_F(ScanHandlerTest, RetriesAReplyWithoutSenseValuesAtMostThreeTimes) {
  // A Response with nothing but a name carries no sense values. Two of them use up two attempts,
  // and the third gets the fake's normal reading.
  context.writeReplies.push_back(utils::Response("Scan"));
  context.writeReplies.push_back(utils::Response("Scan"));
  auto reply = scan(R"({"serial":"1E0000000002"})");
  EXPECT_FALSE(reply.contains("error_code"));
  EXPECT_EQ(context.calls.size(), 3u);
  EXPECT_NE(context.logText().find("[ERROR] serial scan request failed, attempting again"),
            std::string::npos);

  replies.lines.clear();
  context.calls.clear();
  // Queues more than the three allowed attempts, so a fourth write would be recorded in
  // context.calls and not hidden by a normal reply.
  for (int i = 0; i < 5; ++i) context.writeReplies.push_back(utils::Response("Scan"));
  reply = scan(R"({"serial":"1E0000000002"})");
  EXPECT_EQ(reply["error_code"], "ek-scan-failed");
  EXPECT_EQ(context.calls.size(), 3u);
}

TEST_F(ScanHandlerTest, OmitsEmptyCountAndValues) {
  // A model turns an empty notification into a curve (its biases), so the scan still succeeds.
  context.package->AnnDescriptions = {Model(ScaleModel(3, 1.0, 0.5), false)};
  context.senseValues.clear();
  context.peripheral->ScanCount = -1;  // the fake adds this scan: 0
  const auto reply = scan(R"({"serial":"1E0000000002"})");
  ASSERT_FALSE(reply.contains("error_code"));
  // The count goes from -1 to 0, and a count of 0 is left out, just like an empty list of values.
  EXPECT_FALSE(reply["payload"].contains("scan_count"));
  EXPECT_FALSE(reply["payload"].contains("sense_values"));
  // With no input, each of the model's three outputs is its bias of 0.5.
  EXPECT_EQ(reply["payload"]["curve"], nlohmann::json::parse("[0.5,0.5,0.5]"));
}

TEST_F(ScanHandlerTest, UnusablePackagesEndWithAnErrorReply) {
  struct Case {
    const char* name;
    std::optional<std::vector<double>> factor;
    // Sizes both the model and the reading, so the two fit each other and the failure has to come
    // from a later step.
    std::size_t values;
  } cases[] = {
      {"factor shorter than the spectrum", std::vector<double>{1.0}, 2},
      {"factor that is not finite", std::vector<double>{std::numeric_limits<double>::infinity(), 1.0}, 2},
      {"curve past the tables", std::nullopt, 60},
  };
  for (const Case& c : cases) {
    replies.lines.clear();
    context.package->AnnDescriptions = {Model(ScaleModel(c.values, 1.0), true)};
    // All values are 0.5, so the number of values matters here and not their size. Sixty values
    // from 400 in steps of 10 would reach 990.
    context.senseValues.assign(c.values, 0.5);
    context.peripheral->LedCorrectionFactor = c.factor;
    const auto reply = scan(R"({"serial":"1E0000000002"})");
    EXPECT_EQ(reply["error_code"], "ek-spectrum-computation-failed") << c.name;
    // A failure this late still echoes the request's parameters and contains no partial reading.
    EXPECT_EQ(reply["payload"], nlohmann::json::parse(R"({"serial":"1E0000000002"})")) << c.name;
  }
}

}  // namespace
}  // namespace bridge::handlers
