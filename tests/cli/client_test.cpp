// The protocol layer against a real service on the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "base/asio.h"

#include "cli/client.h"
#include "simulated_service.h"

namespace bridge::cli {
namespace {

using namespace std::chrono_literals;
using ClientTest = testing::SimulatedService;

bool IsEvent(const Message& m, const std::string& event) { return m.event() == event; }

TEST(ClientConnectTest, NothingListeningIsUnreachable) {
  const auto port = bridge::testing::freePort();
  EXPECT_THROW(ProtocolClient("127.0.0.1", port, 2s), ServiceUnreachable);
  EXPECT_THROW(ProtocolClient("no-such-host.invalid", port, 2s), ServiceUnreachable);
}

TEST_F(ClientTest, RepliesAreMatchedAndOtherClientsLinesSkipped) {
  ProtocolClient client("localhost", port_, 5s);
  // Another client's command is answered to us too; we wait past it for ours.
  observer_->send(R"({"command":"GETTETHRIN"})" "\n");
  ASSERT_TRUE(ObserverSees("GETTETHRIN"));
  std::vector<std::string> skipped;
  client.send({{"command", "GETCONFIGURATION"}});
  const auto result = client.waitFor(
      [&](const Message& m) {
        if (!IsEvent(m, "GETCONFIGURATION")) skipped.push_back(m.event());
        return IsEvent(m, "GETCONFIGURATION");
      },
      Clock::now() + 10s);
  ASSERT_EQ(result.status, WaitStatus::matched);
  EXPECT_EQ(result.message->payload()["port"], port_);
  EXPECT_EQ(result.message->raw, result.message->json.dump());
  // The observer saw its reply before we sent ours, so it reached us first and was passed over
  // (with whatever else the service said meanwhile).
  EXPECT_NE(std::find(skipped.begin(), skipped.end(), "GETTETHRIN"), skipped.end())
      << ::testing::PrintToString(skipped);
}

// Two clients ask the same at once: each reply reaches both, and each client's id picks its own.
TEST_F(ClientTest, EachClientTakesTheReplyWithItsOwnId) {
  ProtocolClient a("localhost", port_, 5s);
  ProtocolClient b("localhost", port_, 5s);
  const std::string id_a = a.send({{"command", "SCAN"}, {"parameters", {{"serial", "1E0000000002"}}}});
  const std::string id_b = b.send({{"command", "SCAN"}, {"parameters", {{"serial", "1E0000000002"}}}});
  EXPECT_NE(id_a, id_b);
  for (const auto& asked : {std::pair{&a, id_a}, std::pair{&b, id_b}}) {
    const std::string& id = asked.second;
    const auto result = asked.first->waitFor([&](const Message& m) { return m.id() == id; }, Clock::now() + 10s);
    ASSERT_EQ(result.status, WaitStatus::matched);
    EXPECT_EQ(result.message->event(), "SCAN");
  }
}

// Pointed at the web port by mistake, the client says so instead of waiting for an answer that
// never comes.
TEST(ClientConnectTest, TheWebPortIsNamedAsSuch) {
  asio::io_context io;
  asio::ip::tcp::acceptor web(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::thread server([&] {
    asio::ip::tcp::socket socket = web.accept();
    asio::write(socket, asio::buffer(std::string("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n")));
  });
  ProtocolClient client("127.0.0.1", web.local_endpoint().port(), 5s);
  client.send({{"command", "GETCONFIGURATION"}});
  try {
    client.waitFor([](const Message&) { return true; }, Clock::now() + 5s);
    ADD_FAILURE() << "no ServiceUnreachable";
  } catch (const ServiceUnreachable& e) {
    EXPECT_NE(std::string(e.what()).find("the service's web port"), std::string::npos) << e.what();
  }
  server.join();
}

TEST_F(ClientTest, ErrorRepliesCarryCodeAndUpperCasedSerial) {
  ProtocolClient client("localhost", port_, 5s);
  client.send({{"command", "SCAN"}, {"parameters", {{"serial", "1e0000000002"}}}});
  const auto result = client.waitFor([](const Message& m) { return IsEvent(m, "SCAN"); }, Clock::now() + 10s);
  ASSERT_EQ(result.status, WaitStatus::matched);
  EXPECT_EQ(result.message->errorCode(), "ek-bluetooth-device-not-connected");
  EXPECT_EQ(result.message->serial(), "1E0000000002");
}

TEST_F(ClientTest, WaitEndsAtDeadlineOrWhenInterrupted) {
  ProtocolClient client("localhost", port_, 5s);
  const auto never = [](const Message& m) { return IsEvent(m, "never sent"); };
  EXPECT_EQ(client.waitFor(never, Clock::now() + 300ms).status, WaitStatus::timed_out);

  int idle_calls = 0;
  const auto result = client.waitFor(never, Clock::now() + 60s, [&] { return ++idle_calls == 3; });
  EXPECT_EQ(result.status, WaitStatus::interrupted);
  EXPECT_EQ(idle_calls, 3);
}

TEST_F(ClientTest, ServiceGoingAwayEndsTheWaitAndLaterSends) {
  ProtocolClient client("localhost", port_, 5s);
  client.send({{"command", "SHUTDOWN"}});
  const auto result = client.waitFor([](const Message&) { return false; }, Clock::now() + 20s);
  EXPECT_EQ(result.status, WaitStatus::closed);
  ASSERT_TRUE(service_->wait(20s));
  // The first write after the close may still be accepted by the local stack; a later one fails.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) client.send({{"command", "GETCONFIGURATION"}});
      },
      ServiceUnreachable);
}

}  // namespace
}  // namespace bridge::cli
