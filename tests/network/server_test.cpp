// The TCP server: line reassembly, broadcast to every client, slow clients, oversize lines.
#include "network/server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "support/line_client.h"

namespace bridge::network {
namespace {

using namespace std::chrono_literals;

// A server on an ephemeral port whose line handler echoes each line back to everyone.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(ServerLimits limits) {
    server_ = std::make_unique<Server>(io_, log_, tasks_, counters_, limits);
    server_->SetLineHandler([this](std::string line) { server_->Broadcast("echo:" + line); });
    server_->SetOversizeLineMessage("oversize");
    ASSERT_FALSE(server_->Listen("127.0.0.1:0"));
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    asio::post(io_, [this] { server_->Close(); });
    work_.reset();
    io_.stop();
    thread_.join();
    tasks_.waitIdle(5s);
  }

  std::uint16_t port() const { return server_->Port(); }

  std::ostringstream out_;
  base::Log log_{out_};
  base::Tasks tasks_;
  Counters counters_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(ServerFixture, LineSplitAcrossWritesIsReassembled) {
  testing::LineClient client(port());
  client.send("{\"comm");
  std::this_thread::sleep_for(200ms);  // two separate TCP writes, as a slow client sends them
  client.send("and\":1}\n");
  EXPECT_EQ(client.readLine(), "echo:{\"command\":1}");
}

TEST_F(ServerFixture, ShortReadsAndSeveralLinesPerRead) {
  testing::LineClient client(port());
  client.send("a");
  std::this_thread::sleep_for(50ms);
  client.send("\n");  // a one-byte read that ends a line
  EXPECT_EQ(client.readLine(), "echo:a");
  client.send("x\ny\n\n");
  std::multiset<std::string> got;
  for (int i = 0; i < 3; ++i) got.insert(client.readLine().value_or("<none>"));
  EXPECT_EQ(got, (std::multiset<std::string>{"echo:x", "echo:y", "echo:"}));
}

TEST_F(ServerFixture, EveryClientReceivesEveryMessage) {
  std::vector<std::unique_ptr<testing::LineClient>> clients;
  for (int i = 0; i < 50; ++i) clients.push_back(std::make_unique<testing::LineClient>(port()));
  // Accepting is asynchronous: wait until all are registered before broadcasting.
  for (int i = 0; i < 500 && counters_.clients.load() < 50; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(counters_.clients.load(), 50);
  clients[7]->send("hello\n");
  for (auto& c : clients) EXPECT_EQ(c->readLine(), "echo:hello");
}

TEST_F(ServerFixture, OversizeLineIsAnsweredOnceAndTheConnectionStays) {
  testing::LineClient client(port());
  client.send(std::string(5u << 20, 'x') + "\nafter\n");
  EXPECT_EQ(client.readLine(10s), "oversize");
  EXPECT_EQ(client.readLine(), "echo:after");
}

TEST_F(ServerFixture, ClientClosingLeavesTheOthers) {
  auto gone = std::make_unique<testing::LineClient>(port());
  testing::LineClient stays(port());
  for (int i = 0; i < 500 && counters_.clients.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  gone.reset();
  for (int i = 0; i < 500 && counters_.clients.load() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(counters_.clients.load(), 1);
  stays.send("still\n");
  EXPECT_EQ(stays.readLine(), "echo:still");
}

// A client's lines run at most maxLinesInFlight at a time; the rest wait (reading pauses) and none
// is lost.
TEST_F(ServerFixture, LinesBeyondTheInFlightLimitWaitAndAreNotLost) {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, peak = 0;
  bool release = false;
  server_->SetLineHandler([&](std::string line) {
    {
      std::unique_lock lock(mu);
      peak = std::max(peak, ++running);
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      --running;
    }
    server_->Broadcast(line);
  });
  testing::LineClient client(port());
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += std::to_string(i) + "\n";
  client.send(burst);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return running == 64; }));
    release = true;
    cv.notify_all();
  }
  std::set<std::string> got;
  for (int i = 0; i < 200; ++i) got.insert(client.readLine().value_or("<none>"));
  EXPECT_EQ(got.size(), 200u);
  EXPECT_EQ(got.count("<none>"), 0u);
  EXPECT_EQ(peak, 64);
}

// A client that never reads is dropped only when its queue overflows, and meanwhile the others get
// every message at once.
class SlowClientTest : public ServerFixture {
 protected:
  void SetUp() override { start(ServerLimits{.maxQueuedMessages = 64}); }
};

TEST_F(SlowClientTest, NonReadingClientDoesNotDelayOthersAndIsDroppedOnOverflow) {
  testing::LineClient sleeper(port());
  testing::LineClient reader(port());
  for (int i = 0; i < 500 && counters_.clients.load() < 2; ++i) std::this_thread::sleep_for(10ms);

  const std::string big(64 * 1024, 'm');
  int received = 0;
  for (int i = 0; i < 400 && counters_.clientsDropped.load() == 0; ++i) {
    server_->Broadcast(big);
    ASSERT_EQ(reader.readLine(), big) << "message " << i;
    ++received;
  }
  EXPECT_EQ(counters_.clientsDropped.load(), 1u);
  EXPECT_GT(received, 64);  // not dropped before its queue filled
  EXPECT_NE(out_.str().find("[SERVER] dropping slow client"), std::string::npos);
  EXPECT_TRUE(sleeper.waitClosed(20s));
  server_->Broadcast("later");
  EXPECT_EQ(reader.readLine(), "later");
}

}  // namespace
}  // namespace bridge::network
