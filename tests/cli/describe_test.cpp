// Readable text for the service's messages: error explanations, peripheral records, watch lines.
#include <gtest/gtest.h>

#include "cli/describe.h"
#include "cli/error_text.h"

namespace bridge::cli {
namespace {

// Keeps the raw text beside the parsed JSON, in the order Message lists its members. nlohmann's
// parse throws on malformed text, so a slip in a fixture stops the test with an exception rather
// than a failed comparison.
Message Parse(const std::string& line) { return {nlohmann::json::parse(line), line}; }

TEST(ErrorTextTest, KnownCodesGetOneLineUnknownCodesStayBare) {
  // An explanation for each of these codes is part of what the tool promises. Dropping one fails
  // here, with the code itself in the failure text.
  for (const char* code : {"ek-malformed-request", "ek-unknown-command", "ek-invalid-parameters",
                           "ek-max-connections", "ek-device-disconnected", "ek-not-implemented",
                           "ek-failed-white-tile-calibration", "ek-failed-green-verification",
                           "ek-failed-blue-verification", "ek-no-device-package", "ek-spectrum-computation-failed",
                           "ek-scan-failed", "ek-bluetooth-device-not-connected", "ek-characteristic-missing",
                           "ek-service-discovery-failed", "ek-connection-timed-out", "ek-connection-lost",
                           "ek-serial-disconnected", "ek-command-timed-out", "ek-firmware-error",
                           "serial port closed"}) {
    const auto text = ExplainError(code);
    EXPECT_FALSE(text.empty()) << code;
    // Watch lines put the explanation at their end, so a line break inside it would split one
    // event over two lines.
    EXPECT_EQ(text.find('\n'), std::string_view::npos) << code;
  }
  EXPECT_EQ(DescribeError("ek-max-connections"),
            "ek-max-connections: four peripherals are connected already (the tethrin's limit); disconnect one first");
  // A code without an explanation comes back unchanged, with no colon after it, so the user still
  // sees what the service sent.
  EXPECT_EQ(DescribeError("ek-something-new"), "ek-something-new");
}

TEST(DescribeTest, PeripheralRecordReadsAsOneLine) {
  const auto record = nlohmann::json::parse(
      R"({"updated_at":"2026-12-16T07:51:02.265789683Z","device_type":"lumeno","handle":1,"serial":"1E0000000002",)"
      R"("rssi":-52,"firmware_version":"60.23","battery":{"voltage":3.983,"level":88,"is_charging_complete":false,)"
      R"("is_charging":true},"lumeno":{"is_calibrated":false,"lifetime_scan_count":5000}})");
  // The sentence picks from the record: handle, voltage, scan count and update time do not appear.
  // The charging flag becomes the bracket after the 88 %, and is_calibrated false becomes the last
  // part.
  EXPECT_EQ(DescribePeripheral(record),
            "lumeno 1E0000000002, firmware 60.23, battery 88 % (charging), signal -52 dBm, not calibrated");
  // Every record carries the lumeno block; the other types say what they do instead.
  EXPECT_EQ(DescribePeripheral(nlohmann::json::parse(
                R"({"device_type":"calorin","serial":"CA1000000003","lumeno":{"is_calibrated":false}})")),
            "calorin CA1000000003, a temperature sensor: no scans, nothing to calibrate");
  // This record has neither a lumeno block nor firmware, battery or signal. Absent parts vanish
  // together with their commas, and the closing words follow from device_type alone.
  EXPECT_EQ(DescribePeripheral(nlohmann::json::parse(R"({"device_type":"chromell","serial":"C4A000000001"})")),
            "chromell C4A000000001, a colour sensor: no spectral scans (they need a lumeno), nothing to calibrate");
}

TEST(DescribeTest, InfoSummary) {
  const auto config = nlohmann::json::parse(
      R"({"address":"localhost","keep_alive":false,"port":9100,"serials":["1E0000000002"],"verbose":false,"version":"0.3.5"})");
  // Labels are padded to ten characters so that the values line up. Address and port are joined
  // with a colon; keep_alive and verbose are left out.
  EXPECT_EQ(DescribeConfiguration(config),
            (std::vector<std::string>{"service   version 0.3.5, listening on localhost:9100",
                                      "packages  1E0000000002"}));
  // An empty serials list still gets its own line. Only entry 1 is compared, so this fixes nothing
  // about how the first line reads without a version or address.
  EXPECT_EQ(DescribeConfiguration(nlohmann::json::parse(R"({"port":1,"serials":[]})"))[1], "packages  none loaded");

  EXPECT_EQ(DescribeTethrin(nlohmann::json::parse(R"({"status":"disconnected"})")),
            std::vector<std::string>{"tethrin   not plugged in"});
  // The version must be found under the key firwmare_version, spelled exactly so. Each connected
  // device gets a line of its own, indented by the ten characters of the label column and worded
  // as in DescribePeripheral.
  EXPECT_EQ(DescribeTethrin(nlohmann::json::parse(
                R"({"status":"connected","tethrin_id":"/dev/pts/3","firwmare_version":"01.02",)"
                R"("connected_devices":[{"device_type":"chromell","serial":"C4A000000001"}]})")),
            (std::vector<std::string>{"tethrin   connected on /dev/pts/3, firmware 01.02",
                                      "          chromell C4A000000001, a colour sensor: no spectral scans (they need a lumeno), nothing to "
                                      "calibrate"}));
}

TEST(DescribeTest, WatchLinesShowTheImportantFields) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // Parts are joined by two spaces: time, event, details, then the error after ✗. The event is
  // printed in the case it arrived in, yet GetTethrin and GETTETHRIN are summarised alike. Lab
  // values are rounded to two decimals (1.234 gives 1.23), and the empty object in
  // connected_devices still counts as one. Without a payload the line ends after the event, and an
  // empty event name reads "(no event)".
  const std::vector<Case> cases{
      {R"({"event":"DiscoveredPeripheral","payload":{"device_type":"lumeno","rssi":-52,"serial":"1E0000000002"}})",
       "T  DiscoveredPeripheral  lumeno 1E0000000002, signal -52 dBm"},
      {R"({"event":"DeviceDisconnected","error_code":"ek-connection-timed-out","payload":{"disconnect_code":"0202","serial":"CA1000000003"}})",
       "T  DeviceDisconnected  CA1000000003 (reason 0202)  ✗ ek-connection-timed-out: the link to the peripheral "
       "timed out (out of range or switched off?)"},
      {R"({"event":"GetTethrin","error_code":"ek-serial-disconnected","payload":{"status":"disconnected"}})",
       "T  GetTethrin  disconnected  ✗ ek-serial-disconnected: the tethrin adapter was unplugged"},
      {R"({"event":"GETTETHRIN","payload":{"status":"connected","tethrin_id":"/dev/pts/3","firwmare_version":"01.02","connected_devices":[{}]}})",
       "T  GETTETHRIN  connected, /dev/pts/3, firmware 01.02, 1 connected"},
      {R"({"event":"SCAN","payload":{"start":400,"step":10,"curve":[0.5],"serial":"1E0000000002","lab":{"L":50,"a":1.234,"b":-2,"illuminant":"d50","observer":"TWO_DEGREE"},"hex":"#777777"}})",
       "T  SCAN  1E0000000002 #777777  L* 50.00  a* 1.23  b* -2.00  (D50, 2°)"},
      {R"({"event":"SCAN","error_code":"ek-no-device-package","payload":{"serial":"A/B"}})",
       "T  SCAN  A/B  ✗ ek-no-device-package: the service has no device package for this serial: only a lumeno with "
       "its package takes spectral scans (a chromell or calorin takes none; packages load at start-up)"},
      {R"({"event":"SETCALIBRATION","payload":{"calibration_result":"success","serial":"1E0000000002"}})",
       "T  SETCALIBRATION  1E0000000002, success"},
      {R"({"event":"ButtonDidPress","payload":{"serial":"1E0000000002"}})", "T  ButtonDidPress  1E0000000002"},
      {R"({"event":"RgbOff"})", "T  RgbOff"},
      {R"({"event":"","error_code":"ek-malformed-request"})",
       "T  (no event)  ✗ ek-malformed-request: the service could not read the command (is it a different version?)"},
  };
  // The "T" stands in the time column unchanged, so no clock is involved. EXPECT lets the loop go
  // on after a mismatch, and the streamed JSON tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(WatchLine(Parse(c.line), "T"), c.expected) << c.line;
}

TEST(DescribeTest, ScanPayloadNeedsCurveAndLab) {
  EXPECT_FALSE(ScanFromPayload(nlohmann::json::parse(R"({"serial":"X","lab":{"L":1}})")));
  EXPECT_FALSE(ScanFromPayload(nlohmann::json::parse(R"({"curve":[0.1],"serial":"X"})")));
  // Both keys are present here, so finding them is not enough: a curve entry that is not a number
  // must give an empty result, not an exception.
  EXPECT_FALSE(ScanFromPayload(nlohmann::json::parse(R"({"curve":["x"],"lab":{}})")));
  const auto scan = ScanFromPayload(nlohmann::json::parse(
      R"({"start":380,"step":5,"curve":[0.1,0.2],"model":"M","serial":"S","scan_count":7,"lab":{"L":1,"a":2,"b":3},"hex":"#010203"})"));
  // ASSERT, because the lines below dereference the result.
  ASSERT_TRUE(scan);
  // Start 380 and step 5 differ from the 400 and 10 used elsewhere in these tests, so values that
  // were assumed instead of read would show.
  EXPECT_EQ(scan->spectrum.start, 380);
  EXPECT_EQ(scan->spectrum.step, 5);
  EXPECT_EQ(scan->spectrum.values, (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(scan->scan_count, 7);
  EXPECT_EQ(scan->hex, "#010203");
}

}  // namespace
}  // namespace bridge::cli
