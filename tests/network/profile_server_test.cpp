// The diagnostics endpoint over real HTTP: its pages, the answers to anything else, a request
// that never completes, and a port that is taken.
#include "network/profile_server.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/line_client.h"
#include "support/process.h"

namespace bridge::network {
namespace {

using namespace std::chrono_literals;

// Each test gets its own server on a port picked just before Start, and talks to it over a real
// socket.
class ProfileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testing::freePort();
    profile_ = std::make_unique<ProfileServer>(tasks_, counters_);
    profile_->Start("127.0.0.1", port_);
  }

  // The whole reply to `request` (the server closes after answering).
  std::string exchange(const std::string& request) {
    auto client = testing::connectWithRetry(port_, 10s);
    EXPECT_TRUE(client);
    if (!client) return "";
    client->send(request);
    // Lines come back without their "\n", which is put back here, while the "\r" stays. The header
    // checks and the Content-Length comparison rely on the reply being rebuilt exactly.
    std::string reply;
    while (auto line = client->readLine(5s)) reply += *line + "\n";
    return reply;
  }

  // The tasks and counters are declared before profile_ so that they are destroyed after the
  // server that uses them.
  base::Tasks tasks_;
  Counters counters_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ProfileServer> profile_;
};

TEST_F(ProfileServerTest, ServesFiguresAsJsonAndAsText) {
  // The counter changes after Start, so seeing 7 in the reply shows that figures are read when a
  // request arrives.
  counters_.linesReceived = 7;
  const std::string vars = exchange("GET /debug/vars?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  ASSERT_EQ(vars.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << vars;
  EXPECT_NE(vars.find("Content-Type: application/json\r\n"), std::string::npos) << vars;
  // The headers end at the first blank line; adding 4 skips its "\r\n\r\n".
  const auto body = vars.substr(vars.find("\r\n\r\n") + 4);
  const auto json = nlohmann::json::parse(body);
  EXPECT_EQ(json["lines_received"], 7);
  // The running server counts as one task, under the name "profile".
  EXPECT_EQ(json["tasks"]["profile"], 1);
  EXPECT_EQ(vars.find("Content-Length: " + std::to_string(body.size()) + "\r\n") != std::string::npos, true)
      << vars;

  for (const char* path : {"/debug/", "/"}) {
    const std::string text = exchange(std::string("GET ") + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << path;
    EXPECT_NE(text.find("\nlines_received 7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntasks {\"profile\":1}\n"), std::string::npos) << text;
    // The body must open with accept_errors, right after the blank line.
    EXPECT_EQ(text.find("accept_errors 0\n"), text.find("\r\n\r\n") + 4) << text;  // sorted
  }
}

TEST_F(ProfileServerTest, AnswersEverythingElseWithAStatusAndNoPage) {
  const struct {
    const char* request;
    const char* status_line;
  } cases[] = {
      {"GET /debug/pprof HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"POST /debug/vars HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"HEAD /debug/vars HTTP/1.1\r\nHost: [::1]:6060\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      // A page that rebinds its own name to this machine, or asks with no Host at all.
      {"GET /debug/vars HTTP/1.1\r\nHost: rebind.example:6060\r\n\r\n", "HTTP/1.1 403 Forbidden\r\n"},
      {"GET /debug/vars HTTP/1.0\r\n\r\n", "HTTP/1.1 403 Forbidden\r\n"},
      {"GET /debug/vars HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\n"},
  };
  for (const auto& c : cases) {
    const std::string reply = exchange(c.request);
    EXPECT_EQ(reply.rfind(c.status_line, 0), 0u) << c.request << reply;
    // Both the JSON page and the text page contain a brace, the latter in its tasks line, so
    // finding none shows that no page was sent. This covers HEAD too, which gets a 200 status.
    EXPECT_EQ(reply.find('{'), std::string::npos) << c.request << reply;  // headers only
  }
}

TEST_F(ProfileServerTest, DropsAClientThatNeverFinishesItsRequest) {
  auto idle = testing::connectWithRetry(port_, 10s);
  ASSERT_TRUE(idle);
  idle->send("GET /debug/vars HTTP/1.1\r\n");  // no blank line
  // The 15 seconds are an upper limit for the server to close the connection, not the expected
  // delay.
  EXPECT_TRUE(idle->waitClosed(15s));
  // Meanwhile and afterwards others are served.
  EXPECT_EQ(exchange("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(ProfileServerTest, APortThatIsTakenIsReportedAndNothingIsServed) {
  std::ostringstream captured;
  // std::cerr is redirected only around Start, which must report the failure before it returns.
  // The old buffer goes back before `captured` is destroyed, or later output would use a dead
  // buffer.
  auto* old = std::cerr.rdbuf(captured.rdbuf());
  ProfileServer second(tasks_, counters_);
  second.Start("127.0.0.1", port_);
  std::cerr.rdbuf(old);
  // The match stops after "bind: " because the system's error text that follows differs between
  // platforms.
  EXPECT_NE(captured.str().find(" listen tcp 127.0.0.1:" + std::to_string(port_) + ": bind: "),
            std::string::npos)
      << captured.str();
  // Only the fixture's server may be counted, so the failed one must leave no task behind. The
  // count check keeps at() from throwing when the name is absent.
  EXPECT_EQ(tasks_.running().count("profile") ? tasks_.running().at("profile") : 0, 1);
}

}  // namespace
}  // namespace bridge::network
