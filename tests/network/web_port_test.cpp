// The web port: an HTTP request, however it arrives, is answered as HTTP and never runs a line;
// requests are admitted by Host and Origin; the page runs only its own script; a browser's silent
// preconnect gets the page whatever was broadcast meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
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

std::string statusOf(const std::string& answer) { return answer.substr(0, answer.find('\r')); }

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

class WebPort : public ServerFixture {};

TEST_F(WebPort, HttpRequestsRunNothingWhileLineClientsWork) {
  testing::LineClient lines(port());
  lines.send("{before}\n");
  ASSERT_EQ(lines.readLine(), "echo:{before}");
  const std::string many = kShutdown + kShutdown + "{\"command\":\"SCAN\"}\n";
  const struct {
    std::string name;
    std::vector<std::string> pieces;
    std::string status;  // the answer's status line, or "" when the server only closes
  } cases[] = {
      {"POST body of command lines", {post("localhost:9101", many)}, "HTTP/1.1 405 Method Not Allowed"},
      {"no-cors fetch from a foreign page",
       {"POST / HTTP/1.1\r\nHost: localhost:9101\r\nOrigin: http://evil.example\r\n"
        "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: 23\r\n\r\n" + kShutdown},
       "HTTP/1.1 403 Forbidden"},
      {"request split byte by byte", bytewise(post("127.0.0.1:9101", kShutdown)), "HTTP/1.1 405 Method Not Allowed"},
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
      {"rebound host name", {post("evil.example:9101", kShutdown)}, "HTTP/1.1 403 Forbidden"},
      {"two Host headers", {"GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n"}, "HTTP/1.1 400 Bad Request"},
      {"two Origin headers",
       {"GET / HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:9101\r\nOrigin: http://evil.example\r\n\r\n"},
       "HTTP/1.1 400 Bad Request"},
      {"huge header block",
       {"GET / HTTP/1.1\r\nHost: localhost\r\n", std::string(200000, 'x') + ": y\r\n\r\n" + kShutdown},
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"JSON lines at the web port", {kShutdown}, "HTTP/1.1 400 Bad Request"},
      {"HTTP/1.0 without Host", {"POST / HTTP/1.0\r\n\r\n" + kShutdown}, "HTTP/1.0 403 Forbidden"},
      {"HTTP/2 preface", {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + kShutdown}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = exchange(webPort(), c.pieces);
    if (c.status.empty()) {
      EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
    } else {
      EXPECT_EQ(statusOf(answer), c.status);
    }
    EXPECT_EQ(answer.find("Access-Control-"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("echo:"), std::string::npos) << answer;
  }
  EXPECT_EQ(counters_.linesReceived.load(), 1u);  // only "before"
  EXPECT_EQ(lines.readLine(100ms), std::nullopt);  // nothing reached the other client
  lines.send("{after}\n");
  EXPECT_EQ(lines.readLine(), "echo:{after}");
}

TEST_F(WebPort, DashboardRunsOnlyItsOwnScript) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(webPort());
  const std::string answer =
      exchange(webPort(), {"GET /?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(webPort()) + "\r\nOrigin: " + origin + "\r\n\r\n"});
  EXPECT_EQ(statusOf(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-Security-Policy: default-src 'none'; script-src 'sha256-"), std::string::npos) << answer;
  const std::string csp = answer.substr(answer.find("Content-Security-Policy:"));
  const std::string script_src = csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) - csp.find("script-src"));
  EXPECT_EQ(script_src.find("unsafe-inline"), std::string::npos) << script_src;
  EXPECT_NE(answer.find("<!doctype html>"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("Access-Control-"), std::string::npos) << answer;
}

// Refusals are counted one by one and logged once per peer (page and address).
TEST_F(WebPort, RefusalsAreCountedAndLoggedOncePerPeer) {
  for (int i = 0; i < 3; ++i) exchange(webPort(), {"GET / HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n\r\n"});
  exchange(webPort(), {"GET / HTTP/1.1\r\nHost: localhost\r\nOrigin: null\r\n\r\n"});
  EXPECT_EQ(counters_.webRefused.load(), 4u);
  std::string log;
  onIo([&] { log = out_.str(); });
  const std::string evil = "[SERVER] refused a web request from 127.0.0.1 origin http://evil.example: Origin \"http://evil.example\" is not allowed";
  EXPECT_NE(log.find(evil), std::string::npos) << log;
  EXPECT_EQ(log.find(evil, log.find(evil) + 1), std::string::npos) << log;
  EXPECT_NE(log.find("origin null: Origin \"null\" is not allowed"), std::string::npos) << log;
}

// A browser opens connections ahead of use and sends its request on one of them later: however
// long it stayed silent, and whatever was broadcast meanwhile, it gets the page.
TEST_F(WebPort, SilentPreconnectsGetThePage) {
  testing::LineClient listener(port());
  const std::chrono::milliseconds silences[] = {100ms, 1000ms, 5000ms};
  std::vector<std::unique_ptr<testing::LineClient>> preconnects;
  for (std::size_t i = 0; i < std::size(silences); ++i) {
    preconnects.push_back(std::make_unique<testing::LineClient>(webPort()));
  }
  std::atomic<bool> done{false};
  std::thread events([&] {
    for (int i = 0; !done; ++i) {
      server_->Broadcast("{\"event\":\"GETCONFIGURATION\",\"n\":" + std::to_string(i) + "}");
      std::this_thread::sleep_for(20ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < std::size(silences); ++i) {
    SCOPED_TRACE(silences[i].count());
    std::this_thread::sleep_until(start + silences[i]);
    auto& client = *preconnects[i];
    client.send("GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(webPort()) + "\r\n\r\n");
    std::string answer;
    while (auto line = client.readLine()) answer += *line + "\n";
    EXPECT_EQ(statusOf(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.find("\"event\""), std::string::npos) << answer.substr(0, 200);
  }
  done = true;
  events.join();
  EXPECT_TRUE(listener.readLine().has_value());  // the broadcasts did flow
}

// A WebSocket handshake is admitted or refused by the same rules, and its key must be one.
TEST_F(WebPort, WebSocketHandshakesAreCheckedAndAdmittedByHostAndOrigin) {
  const std::string own = "http://localhost:" + std::to_string(webPort());
  const std::string good_key = "dGhlIHNhbXBsZSBub25jZQ==";
  const struct {
    std::string host;
    std::string origin;  // "" sends none
    std::string key;     // the Sec-WebSocket-Key lines
    std::string status;
  } cases[] = {
      {"localhost:" + std::to_string(webPort()), own, good_key, "HTTP/1.1 101 Switching Protocols"},
      {"127.0.0.1", "", good_key, "HTTP/1.1 101 Switching Protocols"},
      {"localhost", "http://evil.example", good_key, "HTTP/1.1 403 Forbidden"},
      {"localhost", "null", good_key, "HTTP/1.1 403 Forbidden"},
      {"localhost", "http://localhost:" + std::to_string(port()), good_key, "HTTP/1.1 403 Forbidden"},  // the line port's
      {"evil.example", own, good_key, "HTTP/1.1 403 Forbidden"},
      {"localhost", own, "x", "HTTP/1.1 400 Bad Request"},
      {"localhost", own, "dGhlIHNhbXBsZSBub25jZR==", "HTTP/1.1 400 Bad Request"},  // 16 bytes, not their base64
      {"localhost", own, "dGhlIHNhbXBsZSBub25jZQ", "HTTP/1.1 400 Bad Request"},
      {"localhost", own, good_key + "\r\nSec-WebSocket-Key: " + good_key, "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.origin + " " + c.key);
    testing::LineClient client(webPort());
    client.send("GET / HTTP/1.1\r\nHost: " + c.host + "\r\n" + (c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n") +
                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + c.key +
                "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(statusOf(client.readLine().value_or("<closed>")), c.status);
  }
}

// Broadcasts wait for a new line connection's first bytes, so a browser that came to the line
// port gets its short HTTP answer and no JSON line. A line client gets what was held back as soon
// as its first bytes tell it is one (the grace period here is far longer than the test), while a
// connection that stays silent keeps waiting.
class HeldBroadcasts : public ServerFixture {
 protected:
  void SetUp() override { start(ServerLimits{.silentClientGrace = std::chrono::seconds(30)}); }
};

TEST_F(HeldBroadcasts, LeaveOnceTheFaceIsKnownAndNeverToHttp) {
  testing::LineClient web(port());
  testing::LineClient lines(port());
  testing::LineClient silent(port());
  ASSERT_TRUE(waitClients(3));
  server_->Broadcast("held");
  lines.send("{x}\n");
  EXPECT_EQ(lines.readLine(), "held");
  EXPECT_EQ(lines.readLine(), "echo:{x}");
  web.send("GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::string answer;
  while (auto line = web.readLine()) answer += *line + "\n";
  EXPECT_EQ(statusOf(answer), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(answer.find("held"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("echo:"), std::string::npos) << answer;
  EXPECT_EQ(silent.readLine(200ms), std::nullopt);
}

// A line connection silent past the grace period is a listening client: it gets the broadcasts,
// and an HTTP request it sends afterwards closes it unanswered (it has been sent JSON lines).
TEST_F(WebPort, SilentLineConnectionGetsBroadcastsAndCannotTurnHttp) {
  testing::LineClient listener(port());
  ASSERT_TRUE(waitClients(1));
  server_->Broadcast("event");
  EXPECT_EQ(listener.readLine(), "event");
  listener.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_TRUE(listener.waitClosed());
  EXPECT_TRUE(waitClients(0));
  EXPECT_EQ(counters_.linesRefused.load(), 1u);
  EXPECT_EQ(counters_.linesReceived.load(), 0u);
  std::string log;
  onIo([&] { log = out_.str(); });
  EXPECT_NE(log.find("HTTP request on a JSON-lines connection"), std::string::npos) << log;
}

}  // namespace
}  // namespace bridge::network
