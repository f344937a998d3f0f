// A session recorded with -record under -simulate, replayed through tethrin-sim -replay against a
// service on a pty: the client gets the same SCAN reply, byte for byte, at the recorded pace and
// without pauses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_client.h"
#include "support/service_process.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLumeno = "1E0000000002";

// Connects the demo lumeno and scans it: the SCAN reply's line.
std::string connectAndScan(testing::LineClient& client) {
  testing::JsonConversation talk(client);
  if (!talk.discoverAndConnect(kLumeno)) return "no connection";
  talk.send({{"command", "SCAN"}, {"parameters", {{"serial", kLumeno}}}});
  const auto reply = talk.waitForEvent("SCAN");
  return reply ? reply->dump() : "no SCAN reply";
}

TEST(RecordReplayTest, ARecordedScanReplaysToTheSameReply) {
  const fs::path dir = fs::temp_directory_path() / ("record-replay-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string transcript = (dir / "scan.transcript").string();
  std::string recorded;
  {
    testing::ServiceProcess service(BRIDGE_EXE, {"-simulate", "-record", transcript},
                                    std::string(BRIDGE_BINARY_DIR) + "/e2e-record");
    auto client = service.connect();
    ASSERT_TRUE(client);
    recorded = connectAndScan(*client);
    ASSERT_NE(recorded.find("\"sense_values\""), std::string::npos) << recorded;
    // The transcript is written by a writer thread of its own: wait for the reply to be in it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto written = [&] {
      std::ifstream in(transcript);
      std::stringstream text;
      text << in.rdbuf();
      return text.str().find(" out {\"event\":\"SCAN\"") != std::string::npos;
    };
    while (!written() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(written());
  }
  for (const char* speed : {"1", "0"}) {
    SCOPED_TRACE(std::string("speed ") + speed);
    const std::string tty = (dir / (std::string("tty-") + speed)).string();
    testing::ChildProcess replay(BRIDGE_SIM_EXE, {"-replay", transcript, "-link", tty, "-speed", speed},
                                 std::string(BRIDGE_BINARY_DIR) + "/e2e-replay-" + speed);
    ASSERT_TRUE(replay.waitForOutput(tty, 10s)) << replay.out() << replay.err();
    testing::ServiceProcess service(
        BRIDGE_EXE, {"-serial_port", tty, "-packages", std::string(BRIDGE_SOURCE_DIR) + "/data/packages"},
        std::string(BRIDGE_BINARY_DIR) + "/e2e-replayed-" + speed);
    auto client = service.connect();
    ASSERT_TRUE(client);
    testing::JsonConversation talk(*client);
    ASSERT_TRUE(talk.waitForEvent("GetTethrin"));
    EXPECT_EQ(connectAndScan(*client), recorded);
    EXPECT_TRUE(replay.waitForOutput("replay: end of transcript", 10s)) << replay.out();
    EXPECT_EQ(replay.out().find("not answered"), std::string::npos) << replay.out();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace bridge
