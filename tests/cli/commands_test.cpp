// tethrin-cli's subcommands end to end: the real command line against a service on the
// simulator, with the console captured.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/cli_app.h"
#include "simulated_service.h"

namespace bridge::cli {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLumeno = "1E0000000002";

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome RunWith(std::vector<std::string> args, const std::string& input = "",
            std::function<bool()> interrupted = [] { return false; }) {
  std::ostringstream out, err;
  std::istringstream in(input);
  args.insert(args.begin(), "tethrin-cli");
  Outcome run;
  run.status = RunCli(args, Console{out, err, in}, TerminalFacts{}, std::move(interrupted));
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class CliTest : public testing::SimulatedService {
 protected:
  Outcome Cli(std::vector<std::string> args, const std::string& input = "",
          std::function<bool()> interrupted = [] { return false; }) {
    args.insert(args.begin(), {"--port", std::to_string(port_)});
    return RunWith(std::move(args), input, std::move(interrupted));
  }
};

TEST(CliUsageTest, BadCommandLinesExitWithTwo) {
  const std::vector<std::vector<std::string>> cases{
      {},
      {"frobnicate"},
      {"scan"},
      {"scan", kLumeno, "--observer", "5"},
      {"scan", kLumeno, "--illuminant", "E"},
      {"--port", "0", "info"},
      {"--timeout", "-1", "info"},
      {"discover", "--seconds", "soon"},
      {"info", "extra"},
  };
  for (const auto& args : cases) {
    const auto run = RunWith(args);
    EXPECT_EQ(run.status, kExitUsage) << ::testing::PrintToString(args) << run.err;
    EXPECT_FALSE(run.err.empty());
  }
  const auto help = RunWith({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_NE(help.out.find("calibrate"), std::string::npos);
}

TEST(CliUsageTest, NoServiceExitsWithThreeAndSaysHowToStartOne) {
  const auto port = std::to_string(bridge::testing::freePort());
  for (const char* command : {"info", "watch"}) {
    const auto run = RunWith({"--port", port, command});
    EXPECT_EQ(run.status, kExitUnreachable) << command;
    EXPECT_NE(run.err.find("not reachable at localhost:" + port), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("scripts/run.sh -simulate"), std::string::npos) << run.err;
  }
}

TEST_F(CliTest, InfoSummarisesAndJsonPrintsTheServiceLines) {
  const auto text = Cli({"info"});
  ASSERT_EQ(text.status, kExitOk) << text.err;
  EXPECT_NE(text.out.find("packages  1E0000000002"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("tethrin   connected on "), std::string::npos) << text.out;

  const auto json = Cli({"info", "--json"});
  ASSERT_EQ(json.status, kExitOk) << json.err;
  const auto lines = JsonLines(json.out);
  ASSERT_EQ(lines.size(), 2u) << json.out;
  EXPECT_EQ(lines[0]["event"], "GETCONFIGURATION");
  EXPECT_EQ(lines[1]["event"], "GETTETHRIN");
}

TEST_F(CliTest, DiscoverListsEachPeripheralOnceAndStopsDiscovery) {
  const auto run = Cli({"discover", "--seconds", "1.5"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(run.out.find("Found 3 peripherals"), std::string::npos) << run.out;
  for (const char* serial : {"C4A000000001", "1E0000000002", "CA1000000003"}) {
    const auto first = run.out.find(serial);
    EXPECT_NE(first, std::string::npos) << serial;
    EXPECT_EQ(run.out.find(serial, first + 1), std::string::npos) << serial << " listed twice";
  }
  EXPECT_TRUE(ObserverSees(R"({"event":"STOPBLUETOOTHDISCOVERY"})"));
}

TEST_F(CliTest, DiscoverInterruptedStillStopsDiscovery) {
  const auto run = Cli({"discover", "--seconds", "600", "--json"}, "", [] { return true; });
  ASSERT_EQ(run.status, kExitOk) << run.err;
  const auto lines = JsonLines(run.out);
  ASSERT_FALSE(lines.empty());
  // Discovery reports may come before the reply to STARTBLUETOOTHDISCOVERY.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const auto& line) { return line["event"] == "STARTBLUETOOTHDISCOVERY"; }))
      << run.out;
  EXPECT_EQ(lines.back()["event"], "STOPBLUETOOTHDISCOVERY");
  EXPECT_TRUE(ObserverSees(R"({"event":"STOPBLUETOOTHDISCOVERY"})"));
}

TEST_F(CliTest, ErrorRepliesExitWithOneAndExplainTheCode) {
  struct Case {
    std::vector<std::string> args;
    std::string explanation;
  };
  const std::vector<Case> cases{
      {{"scan", kLumeno}, "ek-bluetooth-device-not-connected: the peripheral is not connected"},
      {{"disconnect", kLumeno}, "ek-device-disconnected: that peripheral is not connected"},
      {{"connect", "1E00"}, "ek-invalid-parameters: a parameter is missing or out of range"},
      {{"calibrate", "C4A000000001"}, "ek-no-device-package"},
  };
  for (const auto& c : cases) {
    const auto run = Cli(c.args, "\n\n\n");
    EXPECT_EQ(run.status, kExitErrorReply) << ::testing::PrintToString(c.args) << run.out;
    EXPECT_NE(run.err.find(c.explanation), std::string::npos) << run.err;
  }
}

TEST_F(CliTest, ConnectCalibrateScanDisconnectTheDemoLumeno) {
  const auto connect = Cli({"connect", "1e0000000002"});
  ASSERT_EQ(connect.status, kExitOk) << connect.err;
  EXPECT_NE(connect.out.find("Connected: lumeno 1E0000000002, firmware "), std::string::npos) << connect.out;

  // The demo lumeno rests on its white tile and moves on to green and blue with each scan.
  const auto calibrate = Cli({"calibrate", kLumeno}, "\n\n\n");
  ASSERT_EQ(calibrate.status, kExitOk) << calibrate.out << calibrate.err;
  for (const char* tile : {"white", "green", "blue"})
    EXPECT_NE(calibrate.out.find(std::string("on the ") + tile + " tile and press Enter"), std::string::npos);
  EXPECT_NE(calibrate.out.find("Calibration passed: 1E0000000002 is calibrated."), std::string::npos)
      << calibrate.out;

  const std::filesystem::path svg = std::filesystem::path(BRIDGE_BINARY_DIR) / "cli-scan.svg";
  std::filesystem::remove(svg);
  const auto scan = Cli({"scan", kLumeno, "--illuminant", "D65", "--observer", "10", "--svg", svg.string()});
  ASSERT_EQ(scan.status, kExitOk) << scan.err;
  EXPECT_NE(scan.out.find("(D65, 10°)"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("1.0 ┤"), std::string::npos) << scan.out;
  EXPECT_EQ(scan.out.find('\x1b'), std::string::npos) << "colour escapes on a non-terminal";
  std::ifstream file(svg);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(R"(class="spectrum")"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");

  // The lumeno now sits on a colour patch: calibrating on it fails at the white tile.
  const auto again = Cli({"calibrate", kLumeno, "--json"}, "\n\n\n");
  EXPECT_EQ(again.status, kExitErrorReply);
  EXPECT_NE(again.err.find("Calibration FAILED at the white tile"), std::string::npos) << again.err;
  const auto lines = JsonLines(again.out);
  ASSERT_EQ(lines.size(), 4u) << again.out;
  EXPECT_EQ(lines.back()["error_code"], "ek-failed-white-tile-calibration");

  const auto disconnect = Cli({"disconnect", kLumeno});
  EXPECT_EQ(disconnect.status, kExitOk) << disconnect.err;
  EXPECT_NE(disconnect.out.find("Disconnected 1E0000000002."), std::string::npos);
}

TEST_F(CliTest, CalibrateWithoutEnterChangesNothing) {
  const auto run = Cli({"calibrate", kLumeno}, "");
  EXPECT_EQ(run.status, kExitErrorReply);
  EXPECT_NE(run.err.find("Calibration cancelled"), std::string::npos);
}

TEST_F(CliTest, WatchPrintsOtherClientsTrafficUntilInterrupted) {
  for (const bool json : {false, true}) {
    std::atomic<bool> done{false};
    Outcome run;
    std::thread watcher([&] {
      std::vector<std::string> args{"tethrin-cli", "--port", std::to_string(port_), "watch"};
      if (json) args.push_back("--json");
      std::ostringstream out, err;
      std::istringstream in;
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      // Called on this thread between reads: stop once the other client's reply was printed.
      run.status = RunCli(args, Console{out, err, in}, TerminalFacts{}, [&] {
        return out.str().find("GETCONFIGURATION") != std::string::npos || std::chrono::steady_clock::now() > deadline;
      });
      run.out = out.str();
      done = true;
    });
    while (!done) {  // the watcher may not be connected yet: ask until it has seen an answer
      observer_->send(R"({"command":"GETCONFIGURATION"})" "\n");
      std::this_thread::sleep_for(100ms);
    }
    watcher.join();
    ASSERT_EQ(run.status, kExitOk);
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line) && line.find("GETCONFIGURATION") == std::string::npos) {
    }
    if (json) {
      EXPECT_EQ(nlohmann::json::parse(line)["payload"]["port"], port_) << line;
    } else {
      // "12:34:56.789  GETCONFIGURATION  version 0.3.5, port N"
      EXPECT_EQ(line.size() > 14 ? line.substr(12, 20) : line, "  GETCONFIGURATION  ") << line;
      EXPECT_NE(line.find("port " + std::to_string(port_)), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace bridge::cli
