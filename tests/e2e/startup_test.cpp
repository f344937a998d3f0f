// The service process from outside: start-up, command line, listening, diagnostics endpoint.
#include <gtest/gtest.h>

#include "support/line_client.h"
#include "support/process.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// These tests launch the built service executable as a child process and judge it by its exit
// status, its stderr and its replies over TCP. Where the service should keep running, the client
// retries its connection for up to ten seconds, because the child needs time to start listening;
// where it should fail, the test waits for the exit instead. Each test passes its own name to
// logPrefix, so its files in the build directory stay apart. Ports 9100, 9101 and 6060 are fixed,
// so two runs at once on one machine would collide.
std::string logPrefix(const std::string& name) { return std::string(BRIDGE_BINARY_DIR) + "/e2e-" + name; }

// Opening a connection is the whole probe: an exception from the client's constructor counts as a
// free port.
bool portInUse(std::uint16_t port) {
  try {
    testing::LineClient probe(port);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(StartupTest, DefaultsListenOnLocalhost9100) {
  // Without the skip, the client below could reach some other listener and test the wrong process.
  if (portInUse(9100)) GTEST_SKIP() << "port 9100 is taken on this machine";
  ChildProcess service(BRIDGE_EXE, {}, logPrefix("defaults"));
  auto client = testing::connectWithRetry(9100, 10s);
  ASSERT_TRUE(client);
  client->send("{\"command\":\"GETCONFIGURATION\"}\n");
  EXPECT_EQ(client->readLine(),
            R"({"event":"GETCONFIGURATION","payload":{"address":"localhost","keep_alive":false,"port":9100,"serials":[],"verbose":false,"version":"0.3.5"}})");
}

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
    EXPECT_EQ(p.wait(10s), 2) << c.args[0];
    const std::string err = p.err();
    // Searching for "" succeeds at position 0, so the two help cases are really decided by the
    // usage check below.
    EXPECT_NE(err.find(c.error_line), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("Usage of ") + BRIDGE_EXE + ":"), std::string::npos) << err;
  }
}

TEST(StartupTest, ListenFailureStopsTheProcess) {
  ChildProcess p(BRIDGE_EXE, {"-address", "::1", "-port", "9101"}, logPrefix("ipv6"));
  const auto status = p.wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(p.err().find("too many colons"), std::string::npos) << p.err();
}

TEST(StartupTest, ProfileEndpointServesCounters) {
  const auto port = testing::freePort();
  ChildProcess service(BRIDGE_EXE, {"-port", std::to_string(port), "-profile"}, logPrefix("profile"));
  auto client = testing::connectWithRetry(port, 10s);
  ASSERT_TRUE(client);
  client->send("{\"command\":\"GETCONFIGURATION\"}\n");
  // The reply must be read before the counters are fetched, or they could still be 0.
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
  ChildProcess service(BRIDGE_EXE, {"-port", std::to_string(port)}, logPrefix("huge"));
  auto client = testing::connectWithRetry(port, 10s);
  ASSERT_TRUE(client);
  // 5 << 20 is 5,242,880 spaces. Blank lines of ordinary length get no reply, so the error comes
  // from the length; the command after it shows that the same connection still works.
  client->send(std::string(5u << 20, ' ') + "\n{\"command\":\"GETCONFIGURATION\"}\n");
  EXPECT_EQ(client->readLine(10s), R"({"event":"","error_code":"ek-malformed-request"})");
  EXPECT_EQ(client->readLine(10s).value_or("").rfind(R"({"event":"GETCONFIGURATION")", 0), 0u);
}

}  // namespace
}  // namespace bridge
