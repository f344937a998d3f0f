// A tethrin-bridge -simulate of its own for a test, ready once the simulated adapter is adopted
// (before that, adapter commands answer "serial port closed").
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.h"

namespace bridge::cli::testing {

class SimulatedService : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = bridge::testing::freePort();
    Start("");
  }

  // Stops the service and starts another on the same port, as a restart does.
  void Restart() {
    observer_.reset();
    service_.reset();
    Start("-again");
  }

  // Reads the observer's lines until one holds `text`: what every other client saw.
  bool ObserverSees(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = observer_->readLine(std::chrono::milliseconds(200));
      if (line && line->find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::uint16_t port_ = 0;
  std::unique_ptr<bridge::testing::ChildProcess> service_;
  std::unique_ptr<bridge::testing::LineClient> observer_;

 private:
  void Start(const std::string& log_suffix) {
    using namespace std::chrono_literals;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    service_ = std::make_unique<bridge::testing::ChildProcess>(
        BRIDGE_EXE, std::vector<std::string>{"-simulate", "-port", std::to_string(port_), "-web_port", "0"},
        std::string(BRIDGE_BINARY_DIR) + "/cli-" + info->test_suite_name() + "-" + info->name() + log_suffix);
    observer_ = bridge::testing::connectWithRetry(port_, 10s);
    ASSERT_TRUE(observer_) << "the service did not start listening";
    ASSERT_TRUE(WaitForAdapter()) << service_->out();
  }

  bool WaitForAdapter() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      observer_->send(R"({"command":"GETTETHRIN"})" "\n");
      if (ObserverSees(R"("status":"connected")", std::chrono::milliseconds(500))) return true;
    }
    return false;
  }
};

}  // namespace bridge::cli::testing
