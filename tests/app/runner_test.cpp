// The run a Windows service hosts, through its seam (the service manager's controls are the
// calls a test makes here): it serves, a stop request disconnects the connected peripherals the
// way SHUTDOWN does and ends the run with status 0, and its log file's troubles never stop it.
#include "app/runner.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/e2e_client.h"

namespace bridge::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::JsonConversation;
using testing::LineClient;

constexpr const char* kDemoLumeno = "1E0000000002";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A hosted run of the simulated bridge on a free port, its log in a folder of its own.
class HostedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("bridge-runner-") + info->name());
    fs::remove_all(dir_);
    log_ = dir_ / "logs" / "tethrin-bridge.log";
  }
  void TearDown() override {
    runner_.RequestStop();
    if (status_.valid()) status_.wait_for(60s);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts the run on a thread of its own (the service's main thread) and waits for its port.
  std::uint16_t start() {
    config::Configuration config;
    config.Port = 0;
    config.WebPort = 0;
    config.Simulate = true;
    config.Verbose = true;
    config.LogFile = log_.string();
    auto listening = port_.get_future();
    status_ = std::async(std::launch::async, [this, config] {
      return runner_.Run(config, out_, err_, /*hosted=*/true,
                         [this](std::uint16_t p) { port_.set_value(p); });
    });
    if (listening.wait_for(30s) != std::future_status::ready) return 0;
    return listening.get();
  }

  bool ended(std::chrono::seconds bound = 60s) {
    return status_.wait_for(bound) == std::future_status::ready && status_.get() == 0;
  }

  static bool answersGetConfiguration(JsonConversation& talk) {
    const auto reply = talk.request({{"command", "GETCONFIGURATION"}});
    return reply && !reply->contains("error_code");
  }

  fs::path dir_;
  fs::path log_;
  Runner runner_;
  std::promise<std::uint16_t> port_;
  std::ostringstream out_;  // only the run's own thread writes these, and the test reads them
  std::ostringstream err_;  // once it has ended
  std::future<int> status_;
};

TEST_F(HostedRun, StopDisconnectsThePeripheralsLikeShutdownAndEndsTheRunCleanly) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  LineClient client(port);
  JsonConversation talk(client);
  ASSERT_TRUE(answersGetConfiguration(talk));
  ASSERT_TRUE(talk.discoverAndConnect(kDemoLumeno));

  runner_.RequestStop();
  runner_.RequestStop();  // the manager may repeat the control: one stop
  ASSERT_TRUE(ended());
  EXPECT_TRUE(client.waitClosed());

  const std::string log = readFile(log_);
  // The disconnect's reply goes to the stop itself, not to clients; a failed one is logged.
  EXPECT_NE(log.find("[SERVICE] stopping: disconnecting 1 peripheral(s)"), std::string::npos) << log;
  EXPECT_EQ(log.find("on shutdown:"), std::string::npos) << log;
  EXPECT_EQ(log.find("[SERVICE] stopping", log.find("[SERVICE] stopping") + 1), std::string::npos)
      << "two stops ran";
  EXPECT_NE(log.find("[SERVICE] running, listening on port " + std::to_string(port)), std::string::npos) << log;
  EXPECT_NE(log.find("[SERVICE] stopped"), std::string::npos) << log;
  EXPECT_EQ(out_.str(), "");  // everything went to the file
}

// The service manager may send its stop while the bridge is still starting.
TEST_F(HostedRun, AStopBeforeTheStartEndsTheRunOnceStarted) {
  runner_.RequestStop();
  start();
  EXPECT_TRUE(ended());
}

TEST_F(HostedRun, SHUTDOWNFromAClientEndsTheHostedRunInsteadOfTheProcess) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  LineClient client(port);
  JsonConversation talk(client);
  talk.send({{"command", "SHUTDOWN"}});
  EXPECT_TRUE(ended());  // the test process is still here to see it
}

TEST_F(HostedRun, ALogFolderThatDisappearsOrCannotBeWrittenNeverStopsTheService) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  LineClient client(port);
  JsonConversation talk(client);
  ASSERT_TRUE(answersGetConfiguration(talk));

  // Deleted with the file open: the log comes back at a later write.
  std::error_code ec;
  fs::remove_all(log_.parent_path(), ec);
  if (ec) GTEST_SKIP() << "an open file cannot be deleted here (Windows): " << ec.message();
  ASSERT_TRUE(answersGetConfiguration(talk));
  // A folder standing where the log file should be: nothing can open it for writing. (The
  // writer may make the file again between the two steps: then try again.)
  for (int i = 0; i < 50 && !fs::is_directory(log_); ++i) {
    fs::remove_all(log_.parent_path(), ec);
    fs::create_directories(log_, ec);
  }
  ASSERT_TRUE(fs::is_directory(log_));
  // The writer runs on its own thread, perhaps late on a busy machine: the path stays blocked
  // through a second of traffic, so some of it is certainly refused.
  const auto blocked_until = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < blocked_until) {
    ASSERT_TRUE(answersGetConfiguration(talk));
  }
  fs::remove_all(log_, ec);

  // The file is opened again (after the writer's pause), says what went missing, and goes on with
  // the traffic. The first batch after the pause may end before the next request's line, so keep
  // asking until one is there too.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string log;
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(answersGetConfiguration(talk));
    log = readFile(log_);
    if (log.find("diagnostics lines were dropped") != std::string::npos &&
        log.find("[RX SERVER]") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(log.find("diagnostics lines were dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("[RX SERVER]"), std::string::npos) << log;
}

}  // namespace
}  // namespace bridge::app
