// tethrin-bridge from a web page's point of view: command lines in the body of an HTTP request
// (what any page can send to a local port) run nothing and the service stays up; the dashboard
// is served to its own origin.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_client.h"
#include "support/process.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;

std::string statusLine(std::uint16_t port, const std::string& request) {
  testing::LineClient client(port);
  client.send(request);
  const std::string line = client.readLine().value_or("<closed>");
  return line.substr(0, line.find('\r'));
}

TEST(PortGuardTest, HttpBodiesOfCommandLinesRunNothingAndTheServiceStaysUp) {
  const std::uint16_t port = testing::freePort();
  testing::ChildProcess service(BRIDGE_EXE, {"-simulate", "-port", std::to_string(port)},
                                std::string(BRIDGE_BINARY_DIR) + "/e2e-port-guard");
  auto client = testing::connectWithRetry(port, 10s);
  ASSERT_TRUE(client);
  testing::JsonConversation talk(*client);
  ASSERT_TRUE(talk.request({{"command", "GETCONFIGURATION"}}));

  const std::string body = "{\"command\":\"SHUTDOWN\"}\n";
  const std::string length = std::to_string(body.size());
  // What curl sends, and what a foreign page's no-cors fetch sends.
  EXPECT_EQ(statusLine(port, "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nContent-Length: " + length + "\r\n\r\n" + body),
            "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(statusLine(port, "POST / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                 "\r\nOrigin: http://evil.example\r\nContent-Type: text/plain;charset=UTF-8"
                                 "\r\nContent-Length: " + length + "\r\n\r\n" + body),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(statusLine(port, "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n"),
            "HTTP/1.1 200 OK");

  EXPECT_FALSE(service.wait(300ms).has_value()) << service.out();
  const auto config = talk.request({{"command", "GETCONFIGURATION"}});
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->contains("error_code"));
  EXPECT_EQ(service.out().find("SHUTDOWN"), std::string::npos) << service.out();
}

}  // namespace
}  // namespace bridge
