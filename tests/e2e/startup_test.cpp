// The service process from outside: start-up, command line, listening, diagnostics endpoint.
#include <gtest/gtest.h>

#include "support/line_client.h"
#include "support/process.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// Runs the built service executable as a child process and judges it by exit status, error output
// and what its TCP ports answer. Tests that need a live service take a free port, pass it on the
// command line and connect with retries, because the child needs time before it listens.
std::string logPrefix(const std::string& name) { return std::string(BRIDGE_BINARY_DIR) + "/e2e-" + name; }

TEST(StartupTest, BadCommandLinesExitWithStatus2AndUsage) {
  const struct {
    std::vector<std::string> args;
    const char* error_line;  // "" when only the usage is printed
  } cases[] = {
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-nosuch"}, "flag provided but not defined: -nosuch"},
      {{"-h"}, ""},
      {{"--help"}, ""},
  };
  for (const auto& c : cases) {
    ChildProcess p(BRIDGE_EXE, c.args, logPrefix("badflags"));
    // A child still running after 10 s gives an empty result, which is unequal to 2, so a hang
    // fails here too.
    EXPECT_EQ(p.wait(10s), 2) << c.args[0];
    const std::string err = p.err();
    // An empty error_line is found at position 0 of any text, so the help rows rest on the usage
    // check below.
    EXPECT_NE(err.find(c.error_line), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("Usage of ") + BRIDGE_EXE + ":"), std::string::npos) << err;
  }
}

TEST(StartupTest, ListenFailureStopsTheProcess) {
  ChildProcess p(BRIDGE_EXE, {"-address", "::1", "-port", std::to_string(testing::freePort()), "-web_port", "0"},
                 logPrefix("ipv6"));
  const auto status = p.wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(p.err().find("too many colons"), std::string::npos) << p.err();
}

TEST(StartupTest, ProfileEndpointServesCounters) {
  const auto port = testing::freePort();
  ChildProcess service(BRIDGE_EXE, {"-port", std::to_string(port), "-web_port", "0", "-profile"}, logPrefix("profile"));
  auto client = testing::connectWithRetry(port, 10s);
  ASSERT_TRUE(client);
  // Waiting for this reply before reading the counters makes sure the one line and its one
  // broadcast have been counted.
  client->send("{\"command\":\"GETCONFIGURATION\"}\n");
  ASSERT_TRUE(client->readLine());

  auto http = testing::connectWithRetry(6060, 10s);
  ASSERT_TRUE(http);
  http->send("GET /debug/vars HTTP/1.0\r\nHost: localhost\r\n\r\n");
  std::string body;
  while (auto line = http->readLine(2s)) body += *line + "\n";
  EXPECT_NE(body.find("\"lines_received\":1"), std::string::npos) << body;
  EXPECT_NE(body.find("\"messages_broadcast\":1"), std::string::npos) << body;
  EXPECT_NE(body.find("\"resident_memory_bytes\""), std::string::npos) << body;
}

TEST(StartupTest, HugeLineDoesNotStopTheService) {
  const auto port = testing::freePort();
  ChildProcess service(BRIDGE_EXE, {"-port", std::to_string(port), "-web_port", "0"}, logPrefix("huge"));
  auto client = testing::connectWithRetry(port, 10s);
  ASSERT_TRUE(client);
  // A client (it has sent a command) whose line is too long is answered, and stays.
  client->send("{\"command\":\"GETTETHRIN\"}\n");
  EXPECT_EQ(client->readLine(10s).value_or("").rfind(R"({"event":"GETTETHRIN")", 0), 0u);
  // 5 * 2^20 = 5,242,880 blanks, with the next command in the same send: reading must pick up
  // again right after the newline.
  client->send(std::string(5u << 20, ' ') + "\n{\"command\":\"GETCONFIGURATION\"}\n");
  EXPECT_EQ(client->readLine(10s), R"({"event":"","error_code":"ek-malformed-request"})");
  EXPECT_EQ(client->readLine(10s).value_or("").rfind(R"({"event":"GETCONFIGURATION")", 0), 0u);
}

}  // namespace
}  // namespace bridge
