// The TCP server: line reassembly, broadcast to every client, slow clients, oversize lines,
// coroutine lines, and accept failures.
#include "network/server.h"

#include <gtest/gtest.h>
#ifndef _WIN32  // the descriptor-limit test below
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "network/server_fixture.h"
#include "support/line_client.h"

namespace bridge::network {
namespace {

using namespace std::chrono_literals;

TEST_F(ServerFixture, LineSplitAcrossWritesIsReassembled) {
  testing::LineClient client(port());
  client.send("{\"comm");
  std::this_thread::sleep_for(200ms);  // two separate TCP writes, as a slow client sends them
  client.send("and\":1}\n");
  EXPECT_EQ(client.readLine(), "echo:{\"command\":1}");
}

TEST_F(ServerFixture, ShortReadsAndSeveralLinesPerRead) {
  testing::LineClient client(port());
  client.send("{a");
  std::this_thread::sleep_for(50ms);
  client.send("\n");  // a one-byte read that ends a line
  EXPECT_EQ(client.readLine(), "echo:{a");
  client.send("x\ny\n");
  std::multiset<std::string> got;
  for (int i = 0; i < 2; ++i) got.insert(client.readLine().value_or("<none>"));
  EXPECT_EQ(got, (std::multiset<std::string>{"echo:x", "echo:y"}));
}

// Blank lines (what a terminal or a sloppy client sends between commands) run nothing and are
// answered by nothing; the line after them is.
TEST_F(ServerFixture, BlankLinesAreIgnored) {
  testing::LineClient client(port());
  client.send("\n\r\n   \n\t \r\n");
  std::this_thread::sleep_for(50ms);  // the blanks arrive in a read of their own
  client.send("\n \nreal\n\r\n");
  EXPECT_EQ(client.readLine(), "echo:real");
  EXPECT_EQ(client.readLine(300ms), std::nullopt);
  EXPECT_EQ(counters_.linesReceived.load(), 1u);
}

TEST_F(ServerFixture, EveryClientReceivesEveryMessage) {
  std::vector<std::unique_ptr<testing::LineClient>> clients;
  for (int i = 0; i < 50; ++i) clients.push_back(std::make_unique<testing::LineClient>(port()));
  // Accepting is asynchronous: wait until all are registered before broadcasting.
  ASSERT_TRUE(waitClients(50));
  clients[7]->send("{hello}\n");
  for (auto& c : clients) EXPECT_EQ(c->readLine(), "echo:{hello}");
}

TEST_F(ServerFixture, OversizeLineIsAnsweredOnceAndTheConnectionStays) {
  testing::LineClient client(port());
  client.send("{first}\n");
  EXPECT_EQ(client.readLine(), "echo:{first}");
  client.send(std::string(5u << 20, 'x') + "\nafter\n");
  EXPECT_EQ(client.readLine(10s), "malformed");
  EXPECT_EQ(client.readLine(), "echo:after");
}

TEST_F(ServerFixture, ClientClosingLeavesTheOthers) {
  auto gone = std::make_unique<testing::LineClient>(port());
  testing::LineClient stays(port());
  ASSERT_TRUE(waitClients(2));
  gone.reset();
  EXPECT_TRUE(waitClients(1));
  stays.send("{still}\n");
  EXPECT_EQ(stays.readLine(), "echo:{still}");
}

// Broadcasts from the io thread (delivered at once) and from another thread (posted) each keep
// their own order.
TEST_F(ServerFixture, BroadcastKeepsOrderPerThread) {
  testing::LineClient client(port());
  ASSERT_TRUE(waitClients(1));
  constexpr int kEach = 300;
  server_->SetLineHandler([this](std::string) -> asio::awaitable<void> {
    for (int i = 0; i < kEach; ++i) server_->Broadcast("io:" + std::to_string(i));
    co_return;
  });
  client.send("{go}\n");
  for (int i = 0; i < kEach; ++i) server_->Broadcast("ext:" + std::to_string(i));
  int next_io = 0, next_ext = 0;
  for (int i = 0; i < 2 * kEach; ++i) {
    const std::string line = client.readLine().value_or("<none>");
    if (line.rfind("io:", 0) == 0) {
      EXPECT_EQ(line, "io:" + std::to_string(next_io++));
    } else {
      EXPECT_EQ(line, "ext:" + std::to_string(next_ext++));
    }
  }
  EXPECT_EQ(next_io, kEach);
  EXPECT_EQ(next_ext, kEach);
}

// Writes join queued messages into one block up to a bound and fall back to a list of pieces for
// a message larger than that; a write the kernel takes only in part resumes mid-message. Messages
// on both sides of the bound, sent faster than the client reads, arrive whole and in order.
TEST_F(ServerFixture, MessagesOfMixedSizesArriveWholeAndInOrder) {
  testing::LineClient client(port());
  ASSERT_TRUE(waitClients(1));
  constexpr int kMessages = 120;
  const std::size_t sizes[] = {1, 700, 20000, 33000, 90000, 5};
  auto message = [&](int i) {
    const std::size_t size = sizes[static_cast<std::size_t>(i) % std::size(sizes)];
    return std::to_string(i) + ":" + std::string(size, static_cast<char>('a' + i % 26));
  };
  server_->SetLineHandler([&](std::string) -> asio::awaitable<void> {
    for (int i = 0; i < kMessages; ++i) server_->Broadcast(message(i));
    co_return;
  });
  client.send("{go}\n");
  for (int i = 0; i < kMessages; ++i) {
    const std::string line = client.readLine().value_or("<none>");
    ASSERT_TRUE(line == message(i)) << "message " << i << ": got " << line.size() << " bytes, "
                                    << line.substr(0, 12) << "...";
  }
}

// A client's lines run at most maxLinesInFlight at a time; the rest wait (reading pauses) and none
// is lost.
TEST_F(ServerFixture, LinesBeyondTheInFlightLimitWaitAndAreNotLost) {
  GatedLines gated(io_);
  server_->SetLineHandler([&](std::string line) { return gated.run(*server_, std::move(line)); });
  testing::LineClient client(port());
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += std::to_string(i) + "\n";
  client.send(burst);
  ASSERT_TRUE(eventually([&] { return gated.running.load() == 64; }));
  std::this_thread::sleep_for(100ms);  // room for a 65th line to start, were the limit broken
  EXPECT_EQ(tasks_.running(), (std::map<std::string, int>{{"line", 64}}));
  onIo([&] { gated.release(); });
  std::set<std::string> got;
  for (int i = 0; i < 200; ++i) got.insert(client.readLine().value_or("<none>"));
  EXPECT_EQ(got.size(), 200u);
  EXPECT_EQ(got.count("<none>"), 0u);
  EXPECT_EQ(gated.peak.load(), 64);
  EXPECT_TRUE(tasks_.waitIdle(5s));
}

// A waiting line does not hold up the lines after it from the same client.
TEST_F(ServerFixture, LinesOfOneClientRunConcurrently) {
  GatedLines gated(io_);
  server_->SetLineHandler([&](std::string line) { return gated.run(*server_, std::move(line)); });
  testing::LineClient client(port());
  client.send("[slow\nfast\n");
  EXPECT_EQ(client.readLine(), "fast");
  onIo([&] { gated.release(); });
  EXPECT_EQ(client.readLine(), "[slow");
}

// An exception out of a line, thrown before or after the line first waits, is logged; the line's
// slot is freed (one slot here, so a leaked one would stall the next line) and the server runs on.
class OneLineAtATime : public ServerFixture {
 protected:
  void SetUp() override { start(ServerLimits{.maxLinesInFlight = 1}); }
};

TEST_F(OneLineAtATime, ExceptionsFromLinesAreLoggedAndFreeTheSlot) {
  server_->SetLineHandler([this](std::string line) -> asio::awaitable<void> {
    if (line == "throw-at-once") throw std::runtime_error("bad line");
    if (line == "throw-after-wait") {
      co_await asio::post(asio::use_awaitable);
      throw std::runtime_error("bad later");
    }
    if (line == "throw-int") throw 42;
    server_->Broadcast("echo:" + line);
  });
  testing::LineClient client(port());
  client.send("throw-at-once\nthrow-after-wait\nthrow-int\nok\n");
  EXPECT_EQ(client.readLine(), "echo:ok");
  EXPECT_TRUE(tasks_.waitIdle(5s));
  const std::string log = out_.str();
  EXPECT_NE(log.find("[SERVER] line failed: bad line"), std::string::npos) << log;
  EXPECT_NE(log.find("[SERVER] line failed: bad later"), std::string::npos) << log;
  EXPECT_NE(log.find("[SERVER] line failed: unknown exception"), std::string::npos) << log;
}

// A client that never reads is dropped only when its queue overflows, by message count or by
// bytes, and meanwhile the others get every message at once.
class SlowClientTest : public ServerFixture, public ::testing::WithParamInterface<ServerLimits> {
 protected:
  void SetUp() override { start(GetParam()); }
};

TEST_P(SlowClientTest, NonReadingClientDoesNotDelayOthersAndIsDroppedOnOverflow) {
  testing::LineClient sleeper(port());
  testing::LineClient reader(port());
  ASSERT_TRUE(waitClients(2));

  const std::string big(64 * 1024, 'm');
  int received = 0;
  for (int i = 0; i < 600 && counters_.clientsDropped.load() == 0; ++i) {
    server_->Broadcast(big);
    ASSERT_EQ(reader.readLine(), big) << "message " << i;
    ++received;
  }
  EXPECT_EQ(counters_.clientsDropped.load(), 1u);
  // Not dropped before its queue filled: the bound that applies is below both of these.
  const std::size_t bound = std::min(GetParam().maxQueuedMessages, GetParam().maxQueuedBytes / big.size());
  EXPECT_GT(static_cast<std::size_t>(received), bound);
  EXPECT_NE(out_.str().find("[SERVER] dropping slow client"), std::string::npos);
  EXPECT_TRUE(sleeper.waitClosed(20s));
  server_->Broadcast("later");
  EXPECT_EQ(reader.readLine(), "later");
}

INSTANTIATE_TEST_SUITE_P(Bounds, SlowClientTest,
                         ::testing::Values(ServerLimits{.maxQueuedMessages = 64},
                                           ServerLimits{.maxQueuedBytes = std::size_t{1} << 20}));

// A burst of replies within one turn of the io loop (many clients' lines answered at once) may
// pass the message bound; a client whose kernel buffer still takes the bytes is not slow.
class SmallQueue : public ServerFixture {
 protected:
  void SetUp() override { start(ServerLimits{.maxQueuedMessages = 8}); }
};

TEST_F(SmallQueue, BurstBeyondTheBoundToAReadingClientIsDelivered) {
  server_->SetLineHandler([this](std::string) -> asio::awaitable<void> {
    for (int i = 0; i < 100; ++i) server_->Broadcast("burst:" + std::to_string(i));
    co_return;
  });
  testing::LineClient client(port());
  client.send("{go}\n");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(client.readLine(), "burst:" + std::to_string(i));
  EXPECT_EQ(counters_.clientsDropped.load(), 0u);
}

#ifndef _WIN32  // Windows has no per-process descriptor limit to exhaust
// Out of descriptors, every accept fails at once while the connection waits in the backlog. The
// server pauses between tries and reports the failure at most once per interval, then accepts the
// waiting connections once descriptors are free again.
TEST_F(ServerFixture, AcceptFailuresBackOffAndRecover) {
#if defined(__SANITIZE_ADDRESS__)
  // The address/undefined sanitizer runtime opens files of its own while checking (its vptr
  // check failed inside fmt with the descriptor table full).
  GTEST_SKIP() << "needs a full descriptor table, which the sanitizer runtime cannot work with";
#endif
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Sockets made now, connected once the table is full (connecting takes no new descriptor).
  std::vector<int> socks;
  for (int i = 0; i < 3; ++i) socks.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  std::vector<int> fillers;
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int s : socks) {
    ASSERT_EQ(::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return counters_.acceptErrors.load() > 0; }));
  std::this_thread::sleep_for(1500ms);
  std::uint64_t errors = 0;
  std::string log;
  onIo([&] {  // read both on the io thread, where they are written
    errors = counters_.acceptErrors.load();
    log = out_.str();
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;

  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(counters_.clients.load(), 0);
  // Bounds that follow from the pause and the report interval over the time that passed (out of
  // descriptors, both ports' accept loops may fail, each pausing).
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
  EXPECT_LE(errors, static_cast<std::uint64_t>(2 * (tenths + 2)));
  std::size_t reports = 0;
  for (std::size_t at = 0; (at = log.find("[SERVER] accept: ", at)) != std::string::npos; ++at) ++reports;
  EXPECT_GE(reports, 1u);
  EXPECT_LE(reports, static_cast<std::size_t>(tenths / 10 + 1)) << log;
  EXPECT_NE(log.find("Too many open files"), std::string::npos) << log;

  EXPECT_TRUE(waitClients(3));
  for (int s : socks) ::close(s);
  testing::LineClient after(port());
  after.send("{back}\n");
  EXPECT_EQ(after.readLine(), "echo:{back}");
}

#endif

}  // namespace
}  // namespace bridge::network
