// tethrin-bridge from a web page's and a hostile process's point of view: the line port answers
// HTTP with the web port's address and drops TLS handshakes without a word, nothing they carry
// runs or reaches another client; the web port serves the dashboard to its own origin; a flood
// of half-spoken connections does not keep fresh clients out.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include "e2e_client.h"
#include "support/process.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;

std::string answerTo(std::uint16_t port, const std::string& request) {
  testing::LineClient client(port);
  client.send(request);
  std::string answer;
  while (auto line = client.readLine()) answer += *line + "\n";
  return answer;
}

std::string statusOf(const std::string& answer) { return answer.substr(0, answer.find('\r')); }

class TwoDoors : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<testing::ChildProcess>(
        BRIDGE_EXE, std::vector<std::string>{"-simulate", "-port", std::to_string(port_), "-web_port", std::to_string(web_)},
        std::string(BRIDGE_BINARY_DIR) + "/e2e-port-guard-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    client_ = testing::connectWithRetry(port_, 10s);
    ASSERT_TRUE(client_);
    talk_ = std::make_unique<testing::JsonConversation>(*client_);
    ASSERT_TRUE(talk_->request({{"command", "GETCONFIGURATION"}}));
  }

  // Nothing the refused connections sent reached the client, and the service still answers it.
  void expectQuietAndServing() {
    EXPECT_EQ(client_->readLine(200ms), std::nullopt);
    EXPECT_FALSE(service_->wait(0ms).has_value()) << service_->out();
    const auto config = talk_->request({{"command", "GETCONFIGURATION"}});
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->contains("error_code"));
    EXPECT_EQ(service_->out().find("SHUTDOWN"), std::string::npos) << service_->out();
  }

  const std::uint16_t port_ = testing::freePort();
  const std::uint16_t web_ = testing::freePort();
  std::unique_ptr<testing::ChildProcess> service_;
  std::unique_ptr<testing::LineClient> client_;
  std::unique_ptr<testing::JsonConversation> talk_;
};

TEST_F(TwoDoors, WebRequestsRunNothingAndTheDashboardIsOnTheWebPort) {
  const std::string body = "{\"command\":\"SHUTDOWN\"}\n";
  const std::string length = std::to_string(body.size());
  const std::string web = "http://localhost:" + std::to_string(web_) + "/";
  // What curl sends, and what a foreign page's no-cors fetch sends, at either port.
  const std::string post = "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + length + "\r\n\r\n" + body;
  const std::string foreign = "POST / HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n"
                              "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " + length + "\r\n\r\n" + body;
  EXPECT_EQ(statusOf(answerTo(port_, post)), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(statusOf(answerTo(port_, foreign)), "HTTP/1.1 400 Bad Request");
  const std::string redirect = answerTo(port_, "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n");
  EXPECT_EQ(statusOf(redirect), "HTTP/1.1 307 Temporary Redirect");
  EXPECT_NE(redirect.find("Location: " + web), std::string::npos) << redirect;
  EXPECT_EQ(statusOf(answerTo(web_, post)), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(statusOf(answerTo(web_, foreign)), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(statusOf(answerTo(web_, "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(web_) + "\r\n\r\n")),
            "HTTP/1.1 200 OK");
  expectQuietAndServing();
}

// What a page's looping https:// fetch sends: a TLS handshake per connection. Each is closed
// without a broadcast, and the log holds one line about them, not their bytes.
TEST_F(TwoDoors, TlsHandshakesAreDroppedWithoutBroadcastsOrRawBytesInTheLog) {
  const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x0a\x0a\n\x00\x0a", 16);
  for (int i = 0; i < 200; ++i) {
    testing::LineClient tls(port_);
    tls.send(hello);
    EXPECT_TRUE(tls.waitClosed()) << i;
  }
  expectQuietAndServing();
  const std::string out = service_->out();
  EXPECT_EQ(out.find("[RX SERVER] \x16"), std::string::npos);
  const std::string refused = "refused a connection to the line port from 127.0.0.1: a TLS handshake";
  ASSERT_NE(out.find(refused), std::string::npos) << out;
  EXPECT_EQ(out.find(refused, out.find(refused) + 1), std::string::npos) << out;
}

// More half-spoken connections than -max_clients allows (each sent "G" and nothing more): fresh
// clients are still served at once, each taking the place of the oldest of them.
TEST_F(TwoDoors, HalfSpokenConnectionsDoNotKeepFreshClientsOut) {
  constexpr int kHalfSpoken = 400;  // beyond the default bound of 256
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < kHalfSpoken + 64) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kHalfSpoken + 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  if (limit.rlim_cur < kHalfSpoken + 64) GTEST_SKIP() << "this process may not open enough sockets";
  std::vector<std::unique_ptr<testing::LineClient>> half;
  for (int i = 0; i < kHalfSpoken; ++i) {
    half.push_back(std::make_unique<testing::LineClient>(port_));
    half.back()->send("G");
  }
  for (int i = 0; i < 3; ++i) {
    testing::LineClient fresh(port_);
    testing::JsonConversation talk(fresh);
    const auto config = talk.request({{"command", "GETCONFIGURATION"}});
    ASSERT_TRUE(config) << "fresh client " << i;
    EXPECT_FALSE(config->contains("error_code"));
  }
  EXPECT_FALSE(service_->wait(0ms).has_value()) << service_->out();
}

}  // namespace
}  // namespace bridge
