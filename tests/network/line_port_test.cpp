// The line port lets only JSON lines in: its first bytes choose what a connection is, a
// connection is a client from its first command on, undecided connections have a deadline, and
// open connections are bounded. Nothing a refused connection sends reaches anyone else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/server_fixture.h"
#include "support/line_client.h"

namespace bridge::network {
namespace {

using namespace std::chrono_literals;

// Everything the server sends up to its close (or up to a pause, for a connection it keeps).
std::string answerTo(testing::LineClient& client, const std::string& bytes, std::chrono::milliseconds pause = 5s) {
  boost::system::error_code ignored;  // the server may close before a long request is written
  asio::write(client.socket(), asio::buffer(bytes), ignored);
  std::string answer;
  while (auto line = client.readLine(pause)) answer += *line + "\n";
  return answer;
}


// Lines that begin with '{' count as commands here (the service asks its command decoder).
class LinePort : public ServerFixture {
 protected:
  void configure(Server& server) override {
    server.SetCommandCheck([](std::string_view line) {
      const auto first = line.find_first_not_of(" \t\r");
      return first != std::string_view::npos && line[first] == '{';
    });
  }
};

TEST_F(LinePort, FirstBytesChooseWhatAConnectionIs) {
  testing::LineClient other(port());
  other.send("{other}\n");
  ASSERT_EQ(other.readLine(), "echo:{other}");
  const std::string web = "http://localhost:" + std::to_string(webPort()) + "/";
  const std::string shutdown = "{\"command\":\"SHUTDOWN\"}\n";
  const struct {
    std::string name;
    std::string bytes;
    std::string answer;  // its start; "" when the connection is closed without a word
    bool client;         // stays and is served as a client
  } cases[] = {
      {"GET / (a browser at the old address)", "GET / HTTP/1.1\r\nHost: localhost:9100\r\n\r\n",
       "HTTP/1.1 307 Temporary Redirect\r\n", false},
      {"POST with command lines", "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 23\r\n\r\n" + shutdown,
       "HTTP/1.1 400 Bad Request\r\n", false},
      {"WebSocket at the old address",
       "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n", false},
      {"TLS ClientHello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\n" + shutdown, "", false},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + shutdown, "", false},
      {"binary", std::string("\0\x01\x02\n", 4) + shutdown, "", false},
      {"other text", "hello\n" + shutdown, "", false},
      {"a JSON value that is not a command first", "[1]\n" + shutdown, "malformed\n", false},
      {"JSON", "{\"command\":\"X\"}\n", "echo:{\"command\":\"X\"}\n", true},
      {"blanks, then JSON", " \r\n\t{\"command\":\"Y\"}\n", "echo:\t{\"command\":\"Y\"}\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LineClient client(port());
    const std::string answer = answerTo(client, c.bytes, c.client ? 300ms : 5s);
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
    if (c.answer.empty()) {
      EXPECT_EQ(answer, "");
    }
    EXPECT_EQ(answer.find("SHUTDOWN"), std::string::npos) << answer;
    if (c.client) {
      EXPECT_EQ(other.readLine(), answer.substr(0, answer.size() - 1));
    } else {
      EXPECT_TRUE(client.waitClosed());
      EXPECT_EQ(other.readLine(50ms), std::nullopt) << "a refused connection reached another client";
    }
  }
  EXPECT_EQ(counters_.linesReceived.load(), 3u);  // other's line and the two JSON rows
  EXPECT_EQ(counters_.linesRefused.load(), 8u);
}

// The short HTTP answer names the web port, and sends a browser at the dashboard's old address
// there.
TEST_F(LinePort, HttpIsAnsweredWithTheWebPortsAddress) {
  testing::LineClient browser(port());
  const std::string answer = answerTo(browser, "GET /?tab=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string web = "http://localhost:" + std::to_string(webPort()) + "/";
  EXPECT_NE(answer.find("Location: " + web + "\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("on port " + std::to_string(webPort()) + ": " + web), std::string::npos) << answer;
  EXPECT_EQ(answer.find("Access-Control-"), std::string::npos) << answer;
}

// A client that has spoken keeps the protocol's behaviour: its malformed lines are answered to
// everyone, and it stays.
TEST_F(LinePort, JunkFromAClientThatSpokeIsAnsweredToEveryone) {
  testing::LineClient client(port());
  testing::LineClient other(port());
  ASSERT_TRUE(waitClients(2));
  client.send("{first}\n");
  EXPECT_EQ(client.readLine(), "echo:{first}");
  EXPECT_EQ(other.readLine(), "echo:{first}");
  server_->SetLineHandler([this](std::string line) -> asio::awaitable<void> {
    server_->Broadcast(line.starts_with('{') ? "echo:" + line : "malformed");
    co_return;
  });
  client.send("junk\n{second}\n");
  std::multiset<std::string> got{client.readLine().value_or(""), client.readLine().value_or("")};
  EXPECT_EQ(got, (std::multiset<std::string>{"malformed", "echo:{second}"}));
  EXPECT_TRUE(other.readLine());  // both reached the other client too
  EXPECT_TRUE(other.readLine());
}

// A connection that sent something but no command is closed at the deadline; one that is silent,
// or sent only blank lines, is a listening client and stays.
class ShortDeadline : public LinePort {
 protected:
  void SetUp() override { start(ServerLimits{.undecidedTimeout = 300ms}); }
};

TEST_F(ShortDeadline, UndecidedConnectionsCloseAtTheDeadlineListenersStay) {
  testing::LineClient half_request(port());
  testing::LineClient half_line(port());
  testing::LineClient silent(port());
  testing::LineClient blank(port());
  half_request.send("GET /");
  half_line.send("{\"command\":\"GETT");
  blank.send("\n\r\n");
  EXPECT_TRUE(half_request.waitClosed());
  EXPECT_TRUE(half_line.waitClosed());
  EXPECT_EQ(counters_.undecidedClosed.load(), 2u);
  server_->Broadcast("event");
  EXPECT_EQ(silent.readLine(), "event");
  EXPECT_EQ(blank.readLine(), "event");
  EXPECT_EQ(counters_.linesReceived.load(), 0u);
}

// Beyond the bound a newcomer takes the place of the oldest undecided connection; once every
// place is held by clients, newcomers are refused (and logged once per burst) while the clients
// keep being served.
class FewPlaces : public LinePort {
 protected:
  void SetUp() override { start(ServerLimits{.maxConnections = 4}); }
};

TEST_F(FewPlaces, NewcomersTakeUndecidedPlacesThenAreRefused) {
  testing::LineClient spoke(port());
  spoke.send("{a}\n");
  ASSERT_EQ(spoke.readLine(), "echo:{a}");
  testing::LineClient listener(port());
  testing::LineClient g1(port());
  g1.send("G");
  ASSERT_TRUE(eventually([&] { return counters_.connectionsOpen.load() == 3; }));
  testing::LineClient g2(port());
  g2.send("G");
  ASSERT_TRUE(eventually([&] { return counters_.connectionsOpen.load() == 4; }));
  onIo([] {});  // both G's read

  testing::LineClient fresh1(port());
  EXPECT_TRUE(g1.waitClosed());  // the oldest undecided goes first
  fresh1.send("{b}\n");
  EXPECT_EQ(fresh1.readLine(), "echo:{b}");
  testing::LineClient fresh2(port());
  EXPECT_TRUE(g2.waitClosed());
  fresh2.send("{c}\n");
  EXPECT_EQ(fresh2.readLine(), "echo:{c}");
  EXPECT_EQ(counters_.undecidedClosed.load(), 2u);

  for (int i = 0; i < 3; ++i) {
    testing::LineClient refused(port());
    EXPECT_TRUE(refused.waitClosed());
  }
  EXPECT_EQ(counters_.connectionsRefused.load(), 3u);
  spoke.send("{still}\n");
  for (const char* line : {"echo:{b}", "echo:{c}", "echo:{still}"}) {
    EXPECT_EQ(spoke.readLine(), line);
    EXPECT_EQ(listener.readLine(), line);
  }
  std::string log;
  onIo([&] { log = out_.str(); });
  const std::string refusing = "[SERVER] refusing connections: 4 are open, the most -max_clients allows";
  ASSERT_NE(log.find(refusing), std::string::npos) << log;
  EXPECT_EQ(log.find(refusing, log.find(refusing) + 1), std::string::npos) << log;
}

}  // namespace
}  // namespace bridge::network
