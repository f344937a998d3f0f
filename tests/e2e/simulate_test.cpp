// tethrin-bridge -simulate from a plain TCP client, as the README's "Try it" shows: discover and
// connect the demo lumeno, scan its three tiles, calibrate with those scans, then scan a colour.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_client.h"
#include "support/process.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDemoLumeno = "1E0000000002";

TEST(SimulateTest, DiscoverConnectScanAndCalibrateTheDemoLumeno) {
  const std::uint16_t port = testing::freePort();
  // The demo lumeno moves on at every scan taken after the previous reply, with the default noise.
  testing::ChildProcess service(BRIDGE_EXE, {"-simulate", "-port", std::to_string(port), "-web_port", "0"},
                                std::string(BRIDGE_BINARY_DIR) + "/e2e-simulate");
  auto client = testing::connectWithRetry(port, 10s);
  ASSERT_TRUE(client);
  testing::JsonConversation talk(*client);

  const auto config = talk.request({{"command", "GETCONFIGURATION"}});
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["payload"]["serials"], nlohmann::json::array({kDemoLumeno}));

  ASSERT_TRUE(talk.discoverAndConnect(kDemoLumeno)) << service.out();

  // The demo lumeno rests on its white tile, then moves to green and blue.
  std::vector<nlohmann::json> tiles;
  for (int i = 0; i < 3; ++i) {
    const auto reply = talk.request(
        {{"command", "SCAN"},
         {"parameters", {{"serial", kDemoLumeno}, {"lab", {{"illuminant", "d65"}, {"observer", "10°"}}}}}});
    ASSERT_TRUE(reply);
    ASSERT_FALSE(reply->contains("error_code")) << reply->dump();
    const auto& p = (*reply)["payload"];
    EXPECT_EQ(p["serial"], kDemoLumeno);
    EXPECT_EQ(p["curve"].size(), 31u);
    EXPECT_EQ(p["lab"]["illuminant"], "d65");
    EXPECT_EQ(p["lab"]["observer"], "TEN_DEGREE");
    EXPECT_EQ(p["hex"].get<std::string>().size(), 7u);
    tiles.push_back(p["sense_values"]);
  }
  const auto calibrated = talk.request(
      {{"command", "SETCALIBRATION"},
       {"parameters",
        {{"serial", "1e0000000002"},
         {"sample_scans",
          {{"white_sense_values", tiles[0]}, {"green_sense_values", tiles[1]}, {"blue_sense_values", tiles[2]}}}}}});
  ASSERT_TRUE(calibrated);
  ASSERT_FALSE(calibrated->contains("error_code")) << calibrated->dump();
  const auto& result = (*calibrated)["payload"];
  EXPECT_EQ(result["calibration_result"], "success");
  EXPECT_EQ(result["serial"], "1E0000000002");
  ASSERT_EQ(result["tile_checks"].size(), 3u);
  for (const auto& check : result["tile_checks"]) EXPECT_TRUE(check["passed"].get<bool>()) << check;

  // The next scan reads the first colour checker patch (dark skin): a dark, warm colour.
  const auto patch = talk.request({{"command", "SCAN"}, {"parameters", {{"serial", kDemoLumeno}}}});
  ASSERT_TRUE(patch);
  ASSERT_FALSE(patch->contains("error_code")) << patch->dump();
  const auto& lab = (*patch)["payload"]["lab"];
  EXPECT_LT(lab["L"].get<double>(), 50.0);
  EXPECT_GT(lab["a"].get<double>(), 5.0);
  EXPECT_GT(lab["b"].get<double>(), 5.0);
}

// The walk against the real service, with the ideal sensor so equal samples read equal values:
// SCAN lines read together go out back to back with the LED on and read one sample; the scan
// after their replies finds the next one.
TEST(SimulateTest, ScanLinesSentTogetherReadOneSampleOfTheWalk) {
  const std::uint16_t port = testing::freePort();
  testing::ChildProcess service(BRIDGE_EXE, {"-simulate", "-simulate_sensor", "off", "-port", std::to_string(port), "-web_port", "0"},
                                std::string(BRIDGE_BINARY_DIR) + "/e2e-simulate-burst");
  auto client = testing::connectWithRetry(port, 10s);
  ASSERT_TRUE(client);
  testing::JsonConversation talk(*client);
  ASSERT_TRUE(talk.discoverAndConnect(kDemoLumeno)) << service.out();

  const nlohmann::json scan{{"command", "SCAN"}, {"parameters", {{"serial", kDemoLumeno}}}};
  std::string burst;
  for (int i = 0; i < 5; ++i) burst += scan.dump() + "\n";
  client->send(burst);
  std::vector<nlohmann::json> values;
  for (int i = 0; i < 5; ++i) {
    const auto reply = talk.waitFor([](const nlohmann::json& m) { return m.value("event", "") == "SCAN"; });
    ASSERT_TRUE(reply) << service.out();
    ASSERT_FALSE(reply->contains("error_code")) << reply->dump();
    values.push_back((*reply)["payload"]["sense_values"]);
  }
  for (const auto& v : values) EXPECT_EQ(v, values.front());
  const auto next = talk.request(scan);
  ASSERT_TRUE(next);
  EXPECT_NE((*next)["payload"]["sense_values"], values.front()) << "the LED went off after the burst";
}

TEST(SimulateTest, ABadSensorSettingStopsTheServiceNamingIt) {
  testing::ChildProcess service(BRIDGE_EXE, {"-simulate", "-simulate_sensor", "noise=0 colour=3", "-port", "0", "-web_port", "0"},
                                std::string(BRIDGE_BINARY_DIR) + "/e2e-simulate-bad-sensor");
  EXPECT_EQ(service.wait(10s), 1);
  EXPECT_NE(service.err().find("-simulate_sensor:"), std::string::npos) << service.err();
  EXPECT_NE(service.err().find("colour=3"), std::string::npos) << service.err();
}

}  // namespace
}  // namespace bridge
