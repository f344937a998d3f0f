// The client port's guard: an HTTP request, however it arrives, is answered as HTTP and never runs
// a line, while a JSON-lines client on the same port keeps working; and HTTP requests are admitted
// by Host and Origin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/server_fixture.h"
#include "support/line_client.h"

namespace bridge::network {
namespace {

using namespace std::chrono_literals;

// Sends the pieces as separate writes and returns everything the server answers up to its close.
std::string exchange(std::uint16_t port, const std::vector<std::string>& pieces) {
  testing::LineClient client(port);
  for (const auto& piece : pieces) {
    // The server may answer and close before the rest of a long request is written.
    boost::system::error_code ignored;
    asio::write(client.socket(), asio::buffer(piece), ignored);
    if (pieces.size() > 1) std::this_thread::sleep_for(2ms);  // separate segments
  }
  std::string answer;
  while (auto line = client.readLine()) answer += *line + "\n";
  return answer;
}

std::vector<std::string> bytewise(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

const std::string kShutdown = "{\"command\":\"SHUTDOWN\"}\n";

std::string post(const std::string& host, const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class PortGuard : public ServerFixture {};

TEST_F(PortGuard, HttpRequestsRunNothingWhileLineClientsWork) {
  testing::LineClient lines(port());
  lines.send("before\n");
  ASSERT_EQ(lines.readLine(), "echo:before");
  const std::string many = kShutdown + kShutdown + "{\"command\":\"SCAN\"}\n";
  const struct {
    std::string name;
    std::vector<std::string> pieces;
    std::string status;  // the answer's status line, or "" when the server only closes
  } cases[] = {
      {"POST body of command lines", {post("localhost:9100", many)}, "HTTP/1.1 405 Method Not Allowed"},
      {"no-cors fetch from a foreign page",
       {"POST / HTTP/1.1\r\nHost: localhost:9100\r\nOrigin: http://evil.example\r\n"
        "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: 23\r\n\r\n" + kShutdown},
       "HTTP/1.1 403 Forbidden"},
      {"request split byte by byte", bytewise(post("127.0.0.1:9100", kShutdown)), "HTTP/1.1 405 Method Not Allowed"},
      {"request line split mid-version", {"PUT /x HT", "TP/1.1\r\nHost: localhost\r\n\r\n", kShutdown},
       "HTTP/1.1 405 Method Not Allowed"},
      {"JSON in the target", {"GET /%7B%22command%22:%22SHUTDOWN%22%7D?" + kShutdown.substr(0, 22) + " HTTP/1.1\r\nHost: localhost\r\n\r\n"},
       "HTTP/1.1 404 Not Found"},
      {"JSON in header values",
       {"GET /x HTTP/1.1\r\nHost: localhost\r\nX-Command: " + kShutdown.substr(0, 22) + "\r\nCookie: " +
        kShutdown.substr(0, 22) + "\r\n\r\n"},
       "HTTP/1.1 404 Not Found"},
      {"GET with a body", {"GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 23\r\n\r\n" + kShutdown},
       "HTTP/1.1 200 OK"},
      {"preflight", {"OPTIONS / HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n"
                     "Access-Control-Request-Method: POST\r\n\r\n"},
       "HTTP/1.1 403 Forbidden"},
      {"rebound host name", {post("evil.example:9100", kShutdown)}, "HTTP/1.1 403 Forbidden"},
      {"huge header block",
       {"GET / HTTP/1.1\r\nHost: localhost\r\n", std::string(200000, 'x') + ": y\r\n\r\n" + kShutdown},
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"endless request target", {"GET /" + std::string(100000, 'a') + kShutdown}, ""},
      {"HTTP/1.0 without Host", {"POST / HTTP/1.0\r\n\r\n" + kShutdown}, "HTTP/1.0 403 Forbidden"},
      {"HTTP/2 preface", {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + kShutdown}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = exchange(port(), c.pieces);
    EXPECT_EQ(answer.substr(0, answer.find('\r')), c.status.empty() ? answer.substr(0, answer.find('\r')) : c.status);
    if (c.status.empty()) {
      EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
    }
    EXPECT_EQ(answer.find("Access-Control-"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("echo:"), std::string::npos) << answer;
  }
  EXPECT_EQ(counters_.linesReceived.load(), 1u);  // only "before"
  EXPECT_EQ(lines.readLine(100ms), std::nullopt);  // nothing reached the other client
  lines.send("after\n");
  EXPECT_EQ(lines.readLine(), "echo:after");
}

TEST_F(PortGuard, DashboardIsServedAsHtmlToItsOwnOrigin) {
  const std::string answer = exchange(port(), {"GET /?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                                                   "\r\nOrigin: http://127.0.0.1:" + std::to_string(port()) + "\r\n\r\n"});
  EXPECT_EQ(answer.substr(0, answer.find('\r')), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<!doctype html>"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("Access-Control-"), std::string::npos) << answer;
}

// Refusals are counted one by one and logged once per peer (page and address).
TEST_F(PortGuard, RefusalsAreCountedAndLoggedOncePerPeer) {
  for (int i = 0; i < 3; ++i) exchange(port(), {"GET / HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n\r\n"});
  exchange(port(), {"GET / HTTP/1.1\r\nHost: localhost\r\nOrigin: null\r\n\r\n"});
  EXPECT_EQ(counters_.webRefused.load(), 4u);
  std::string log;
  onIo([&] { log = out_.str(); });
  const std::string evil = "[SERVER] refused a web request from 127.0.0.1 origin http://evil.example: Origin \"http://evil.example\" is not allowed";
  EXPECT_NE(log.find(evil), std::string::npos) << log;
  EXPECT_EQ(log.find(evil, log.find(evil) + 1), std::string::npos) << log;
  EXPECT_NE(log.find("origin null: Origin \"null\" is not allowed"), std::string::npos) << log;
}

// Broadcasts wait for a new connection's first bytes, so an HTTP client never sees a JSON line.
// A line client gets what was held back as soon as its first line tells the face (the grace period
// here is far longer than the test), while a connection that stays silent keeps waiting.
class HeldBroadcasts : public ServerFixture {
 protected:
  void SetUp() override { start(ServerLimits{.silentClientGrace = std::chrono::seconds(30)}); }
};

TEST_F(HeldBroadcasts, LeaveOnceTheFaceIsKnownAndNeverToHttp) {
  testing::LineClient web(port());
  testing::LineClient lines(port());
  testing::LineClient silent(port());
  ASSERT_TRUE(waitClients(3));
  lines.send("GET");  // could still begin a request line
  server_->Broadcast("held");
  lines.send("x\n");
  EXPECT_EQ(lines.readLine(), "held");
  EXPECT_EQ(lines.readLine(), "echo:GETx");
  web.send("GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::string answer;
  while (auto line = web.readLine()) answer += *line + "\n";
  EXPECT_EQ(answer.substr(0, answer.find('\r')), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(answer.find("held"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("echo:"), std::string::npos) << answer;
  EXPECT_EQ(silent.readLine(200ms), std::nullopt);
}

// A connection silent past the grace period is a listening line client: it gets the broadcasts,
// and an HTTP request it sends afterwards is refused (it has already been sent JSON lines).
TEST_F(PortGuard, SilentConnectionGetsBroadcastsAndCannotTurnHttp) {
  testing::LineClient listener(port());
  ASSERT_TRUE(waitClients(1));
  server_->Broadcast("event");
  EXPECT_EQ(listener.readLine(), "event");
  listener.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_TRUE(listener.waitClosed());
  EXPECT_TRUE(waitClients(0));
  EXPECT_EQ(counters_.webRefused.load(), 1u);
  EXPECT_EQ(counters_.linesReceived.load(), 0u);
  std::string log;
  onIo([&] { log = out_.str(); });
  EXPECT_NE(log.find("HTTP request on a JSON-lines connection"), std::string::npos) << log;
}

// A WebSocket handshake is admitted or refused by the same rules, before any upgrade.
TEST_F(PortGuard, WebSocketHandshakesAreAdmittedByHostAndOrigin) {
  onIo([&] {});
  const std::string own = "http://localhost:" + std::to_string(port());
  const struct {
    std::string host;
    std::string origin;  // "" sends none
    std::string status;
  } cases[] = {
      {"localhost:" + std::to_string(port()), own, "HTTP/1.1 101 Switching Protocols"},
      {"127.0.0.1", "", "HTTP/1.1 101 Switching Protocols"},
      {"localhost", "http://evil.example", "HTTP/1.1 403 Forbidden"},
      {"localhost", "null", "HTTP/1.1 403 Forbidden"},
      {"evil.example", own, "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.origin);
    testing::LineClient client(port());
    client.send("GET / HTTP/1.1\r\nHost: " + c.host + "\r\n" + (c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n") +
                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n");
    const std::string status = client.readLine().value_or("<closed>");
    EXPECT_EQ(status.substr(0, status.find('\r')), c.status);
  }
}

}  // namespace
}  // namespace bridge::network
