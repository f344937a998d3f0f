// Many clients with many commands in flight against a tethrin that has stopped answering: every
// line is answered, and the service's thread count does not grow with clients or lines.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sim/pty_link.h"
#include "sim/simulator.h"
#include "support/process.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The "Threads:" line of /proc/PID/status; 0 when it cannot be read.
int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(Load, PipelinedCommandsAgainstASilentTethrinAreAllAnsweredWithAFixedNumberOfThreads) {
  constexpr int kClients = 10;
  constexpr int kLines = 60;
  const fs::path dir = fs::temp_directory_path() / ("tethrin-load-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  sim::Simulator simulator(sim::PtyLink::Opener((dir / "tethrin").string()));
  ASSERT_TRUE(simulator.start().ok());
  const std::uint16_t port = testing::freePort();
  testing::ChildProcess service(BRIDGE_EXE,
                                {"-port", std::to_string(port), "-web_port", "0", "-serial_port", simulator.path(),
                                 "-command_timeout_ms", "20"},
                                std::string(BRIDGE_BINARY_DIR) + "/e2e-load");
  auto first = testing::connectWithRetry(port, 10s);
  ASSERT_TRUE(first);
  // Wait for the tethrin to be adopted, then let it fall silent.
  std::optional<std::string> line;
  while ((line = first->readLine(10s)) && line->find(R"("status":"connected")") == std::string::npos) {}
  ASSERT_TRUE(line);
  simulator.setSilent(true);

  std::vector<std::unique_ptr<testing::LineClient>> clients;
  clients.push_back(std::move(first));
  for (int c = 1; c < kClients; ++c) clients.push_back(std::make_unique<testing::LineClient>(port));
  // A connect returns before the service has taken the client in; a reply to its own request
  // shows that it has, so no client can miss the first replies below.
  for (auto& client : clients) {
    client->send(R"({"command":"GETCONFIGURATION"})" "\n");
    while ((line = client->readLine(10s)) && line->find(R"("event":"GETCONFIGURATION")") == std::string::npos) {}
    ASSERT_TRUE(line);
  }
  std::string burst;
  for (int i = 0; i < kLines; ++i) burst += R"({"command":"GETTETHRIN"})" "\n";
  for (auto& client : clients) client->send(burst);

  // Every client hears every reply. Watch the thread count while they come.
  const std::size_t expected = static_cast<std::size_t>(kClients) * kLines;
  int most_threads = 0;
  std::vector<std::size_t> heard(clients.size(), 0);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (std::size_t c = 0; c < clients.size(); ++c) {
    while (heard[c] < expected && std::chrono::steady_clock::now() < deadline) {
      most_threads = std::max(most_threads, threadsOf(service.pid()));
      auto got = clients[c]->readLine(5s);
      if (!got) break;
      heard[c] += count(*got, R"("event":"GETTETHRIN")");
    }
  }
  for (std::size_t c = 0; c < clients.size(); ++c) EXPECT_EQ(heard[c], expected) << "client " << c;
  EXPECT_FALSE(service.wait(0ms).has_value()) << "the service ended";
  EXPECT_GT(most_threads, 0);
  EXPECT_LE(most_threads, 8);

  clients.clear();
  simulator.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A client that sends many adapter commands and leaves before they are written: they leave the
// engine's queue with it, so only what is already on the wire reaches the tethrin, and a client
// that stays has each of its own commands written and answered.
TEST(Load, ADepartedClientsUnwrittenCommandsNeverReachTheWire) {
  constexpr int kLeaverLines = 64;
  constexpr int kStayerLines = 8;
  const fs::path dir = fs::temp_directory_path() / ("tethrin-departed-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  sim::Simulator simulator(sim::PtyLink::Opener((dir / "tethrin").string()));
  ASSERT_TRUE(simulator.start().ok());
  const std::uint16_t port = testing::freePort();
  testing::ChildProcess service(BRIDGE_EXE, {"-port", std::to_string(port), "-web_port", "0", "-serial_port",
                                             simulator.path()},
                                std::string(BRIDGE_BINARY_DIR) + "/e2e-departed");
  auto stayer = testing::connectWithRetry(port, 10s);
  ASSERT_TRUE(stayer);
  std::optional<std::string> line;
  while ((line = stayer->readLine(10s)) && line->find(R"("status":"connected")") == std::string::npos) {}
  ASSERT_TRUE(line);
  ASSERT_TRUE(simulator.waitIdle(5s));
  // A slow tethrin: 64 version queries would take it over three seconds.
  simulator.setReplyDelay(50ms);
  const auto versions = [&] {
    const std::vector<std::string> texts = simulator.commands().texts();
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), "$VER$"));
  };
  const std::size_t before = versions();

  std::string burst;
  for (int i = 0; i < kLeaverLines; ++i) burst += R"({"command":"GETTETHRIN"})" "\n";
  {
    testing::LineClient leaver(port);
    leaver.send(burst);
  }  // it leaves at once
  std::string own;
  for (int i = 0; i < kStayerLines; ++i) own += R"({"command":"GETTETHRIN"})" "\n";
  stayer->send(own);

  // Every reply goes to every client: the stayer counts answers until its own eight can have come.
  std::size_t answered = 0;
  while (versions() - before < kStayerLines && (line = stayer->readLine(10s))) {
    if (line->find(R"("event":"GETTETHRIN","payload")") != std::string::npos) ++answered;
  }
  // Whatever else was to be written has been by now.
  std::this_thread::sleep_for(500ms);
  while ((line = stayer->readLine(100ms))) {
    if (line->find(R"("event":"GETTETHRIN","payload")") != std::string::npos) ++answered;
  }
  const std::size_t written = versions() - before;
  EXPECT_GE(written, static_cast<std::size_t>(kStayerLines));
  // What the leaver had on the wire when the service saw it go runs to its end: its first command,
  // and the second, since with 64 lines in flight the service reads on (and sees the end of the
  // connection) only once the first has its answer. Nothing after them.
  EXPECT_LE(written, static_cast<std::size_t>(kStayerLines) + 2) << ::testing::PrintToString(simulator.commands().texts());
  EXPECT_GE(answered, static_cast<std::size_t>(kStayerLines));
  EXPECT_FALSE(service.wait(0ms).has_value()) << "the service ended";

  stayer.reset();
  simulator.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace bridge
