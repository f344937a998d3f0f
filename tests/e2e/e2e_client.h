// A JSON conversation with the service for end-to-end tests: send a command, wait for the line
// whose event answers it, skipping the unsolicited events in between.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/line_client.h"

namespace bridge::testing {

class JsonConversation {
 public:
  explicit JsonConversation(LineClient& client) : client_(client) {}

  void send(const nlohmann::json& command) { client_.send(command.dump() + "\n"); }

  // The first line accepted by `match` within the timeout; every other line is skipped.
  std::optional<nlohmann::json> waitFor(const std::function<bool(const nlohmann::json&)>& match,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      auto line = client_.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
      if (!line) return std::nullopt;
      auto message = nlohmann::json::parse(*line, nullptr, false);
      if (!message.is_discarded() && match(message)) return message;
    }
  }

  std::optional<nlohmann::json> waitForEvent(const std::string& event,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return waitFor([&](const nlohmann::json& m) { return m.value("event", "") == event; }, timeout);
  }

  // Sends the command and waits for its reply (the event named like the command).
  std::optional<nlohmann::json> request(const nlohmann::json& command) {
    send(command);
    return waitForEvent(command.at("command").get<std::string>());
  }

  // Discovery until the peripheral is seen, then CONNECT until "DeviceConnected" for it. Retries
  // while the service has not adopted the tethrin yet ("serial port closed"). Discovery reports
  // may arrive before the command's own reply, so they are watched for from the start.
  bool discoverAndConnect(const std::string& serial, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool seen = false;
    auto discovered = [&](const nlohmann::json& m) {
      return m.value("event", "") == "DiscoveredPeripheral" && m["payload"].value("serial", "") == serial;
    };
    for (;;) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      send({{"command", "STARTBLUETOOTHDISCOVERY"}});
      auto started = waitFor([&](const nlohmann::json& m) {
        if (discovered(m)) seen = true;
        return m.value("event", "") == "STARTBLUETOOTHDISCOVERY";
      });
      if (!started) return false;
      if (!started->contains("error_code")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!seen && !waitFor(discovered)) return false;
    request({{"command", "STOPBLUETOOTHDISCOVERY"}});
    send({{"command", "CONNECT"}, {"parameters", {{"serial", serial}}}});
    return waitFor([&](const nlohmann::json& m) {
             return m.value("event", "") == "DeviceConnected" && !m.contains("error_code") &&
                    m["payload"].value("serial", "") == serial;
           }).has_value();
  }

 private:
  LineClient& client_;
};

}  // namespace bridge::testing
