// tethrin-cli's subcommands end to end: the real command line against a service on the
// simulator, with the console captured.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/cli_app.h"
#include "cli/sample_files.h"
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
            std::function<bool()> interrupted = [] { return false; }, const TerminalFacts& facts = {}) {
  std::ostringstream out, err;
  std::istringstream in(input);
  args.insert(args.begin(), "tethrin-cli");
  Outcome run;
  run.status = RunCli(args, Console{out, err, in}, facts, std::move(interrupted));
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
      {"--timeout", "0", "info"},
      {"connect", "1E00000000"},
      {"scan", "1E000000000G"},
      {"scan", kLumeno, "--metric", "de2000"},
      {"scan", kLumeno, "--average", "0"},
      {"measure", kLumeno},
  };
  for (const auto& args : cases) {
    const auto run = RunWith(args);
    EXPECT_EQ(run.status, kExitUsage) << ::testing::PrintToString(args) << run.err;
    EXPECT_FALSE(run.err.empty());
  }
  const auto help = RunWith({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_NE(help.out.find("calibrate"), std::string::npos);
  EXPECT_NE(help.out.find("4 a reading is out of its --tolerance"), std::string::npos) << help.out;
}

TEST(CliUsageTest, MessagesSayWhatWasWrong) {
  const auto unknown = RunWith({"--port", "9", "frobnicate"});
  EXPECT_NE(unknown.err.find("Unknown subcommand \"frobnicate\". The subcommands are info, discover"),
            std::string::npos) << unknown.err;
  const auto serial = RunWith({"scan", "1E00"});
  EXPECT_NE(serial.err.find("exactly 12 hex digits"), std::string::npos) << serial.err;
  const auto timeout = RunWith({"--timeout", "0", "info"});
  EXPECT_NE(timeout.err.find("more than 0 and at most 86400 seconds"), std::string::npos) << timeout.err;
  EXPECT_EQ(timeout.err.find("0000000000"), std::string::npos) << "no 309-digit bound: " << timeout.err;
  // A subcommand's help lists the options of the whole tool that apply to it, and the swatch rule.
  const auto help = RunWith({"scan", "--help"});
  EXPECT_EQ(help.status, kExitOk);
  for (const char* option : {"--port", "--json", "--timeout", "--average", "--reference", "--cgats", "under D65"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // The docs' own spelling of the observer is taken (the run then finds no service).
  const auto port = std::to_string(bridge::testing::freePort());
  EXPECT_EQ(RunWith({"--port", port, "scan", kLumeno, "--observer", "10°"}).status, kExitUnreachable);
}

TEST(CliUsageTest, NoServiceExitsWithThreeAndSaysHowToStartOne) {
  const auto port = std::to_string(bridge::testing::freePort());
  for (const char* command : {"info", "watch"}) {
    const auto run = RunWith({"--port", port, command});
    EXPECT_EQ(run.status, kExitUnreachable) << command;
    EXPECT_NE(run.err.find("not reachable at localhost:" + port), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Start it with `tethrin-bridge` (or `tethrin-bridge -simulate`"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("scripts/"), std::string::npos) << "a repository script means nothing to a user";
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
  EXPECT_TRUE(ObserverSees(R"({"event":"STOPBLUETOOTHDISCOVERY","id":"cli-)"));  // with its own id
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
  EXPECT_TRUE(ObserverSees(R"({"event":"STOPBLUETOOTHDISCOVERY","id":"cli-)"));  // with its own id
}

TEST_F(CliTest, ErrorRepliesExitWithOneAndExplainTheCode) {
  struct Case {
    std::vector<std::string> args;
    std::string explanation;
  };
  const std::vector<Case> cases{
      {{"scan", kLumeno}, "ek-bluetooth-device-not-connected: the peripheral is not connected"},
      {{"disconnect", kLumeno}, "ek-device-disconnected: that peripheral is not connected"},
      {{"calibrate", "C4A000000001"}, "C4A000000001 cannot be calibrated: the service has no device package for it"},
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

  // The demo lumeno rests on its white tile and moves on to green and blue with each scan, as the
  // LED goes off between them.
  const auto calibrate = Cli({"calibrate", kLumeno}, "\n\n\n");
  ASSERT_EQ(calibrate.status, kExitOk) << calibrate.out << calibrate.err;
  for (const char* tile : {"white", "green", "blue"})
    EXPECT_NE(calibrate.out.find(std::string("on the ") + tile + " tile and press Enter"), std::string::npos);
  EXPECT_NE(calibrate.out.find("Calibration passed: 1E0000000002 is calibrated."), std::string::npos)
      << calibrate.out;
  EXPECT_NE(calibrate.out.find("under D65, 10°: the white tile within 6.0 ΔE00"), std::string::npos) << calibrate.out;
  for (const char* tile : {"white", "green", "blue"}) {
    EXPECT_NE(calibrate.out.find(fmt::format("  {:<5} tile  ΔE00 ", tile)), std::string::npos) << calibrate.out;
  }
  EXPECT_NE(calibrate.out.find("limit 1.0  passed"), std::string::npos) << calibrate.out;
  EXPECT_EQ(calibrate.out.find("does not look like the white tile"), std::string::npos) << calibrate.out;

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
  // The colour is flagged at once; going on anyway ("c"), the service's check fails at the white tile.
  const auto again = Cli({"calibrate", kLumeno, "--json"}, "\nc\n\n\n");
  EXPECT_EQ(again.status, kExitErrorReply);
  EXPECT_NE(again.err.find("That does not look like the white tile"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("Calibration FAILED at the white tile"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("white tile  ΔE00 "), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("limit 6.0  FAILED"), std::string::npos) << again.err;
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

namespace bridge::cli {
namespace {

// Against the simulator with its default noise. The averaged burst reads the white tile; each
// later reading finds the demo lumeno on the next sample of its walk (green, then blue, ...).
using CliQcTest = CliTest;

TEST_F(CliQcTest, AveragingReferenceChecksAndFiles) {
  ASSERT_EQ(Cli({"connect", kLumeno}).status, kExitOk);
  const auto dir = std::filesystem::path(BRIDGE_BINARY_DIR) / "cli-qc";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto saved = (dir / "white.json").string();
  const auto cgats = (dir / "readings.cgats").string();
  const auto csv = (dir / "readings.csv").string();

  const auto averaged = Cli({"scan", kLumeno, "--average", "5", "--json", "--name", "white, \"tile\"", "--save", saved,
                             "--cgats", cgats, "--csv", csv});
  ASSERT_EQ(averaged.status, kExitOk) << averaged.err;
  const auto lines = JsonLines(averaged.out);
  ASSERT_EQ(lines.size(), 6u) << averaged.out;  // five service readings, then the averaged one
  const auto& reading = lines.back()["payload"];
  EXPECT_EQ(lines.back()["event"], "Reading");
  EXPECT_EQ(reading["repeatability"]["readings"], 5);
  const double spread = reading["repeatability"]["de00_mean"].get<double>();
  std::cout << "[qc] repeatability of 5: mean dE00 " << spread << ", max " << reading["repeatability"]["de00_max"] << "\n";
  EXPECT_GT(spread, 0.0) << "the simulator's readings have noise";
  EXPECT_LT(spread, 0.5);
  for (const char* key : {"time", "lab", "lch", "xyz", "hex", "swatch_hex", "curve"}) EXPECT_TRUE(reading.contains(key)) << key;
  // The white tile: light and nearly neutral, in every form.
  EXPECT_GT(reading["lab"]["L"].get<double>(), 85);
  EXPECT_GT(reading["xyz"]["Y"].get<double>(), 60);

  // The next readings are the green and blue tiles, against the saved white one.
  const auto tight = Cli({"scan", kLumeno, "--reference", saved, "--tolerance", "3"});
  EXPECT_EQ(tight.status, kExitOutOfTolerance) << tight.out << tight.err;
  EXPECT_NE(tight.out.find("FAIL"), std::string::npos) << tight.out;
  const auto loose = Cli({"scan", kLumeno, "--reference", saved, "--tolerance", "1000", "--metric", "cmc", "--cgats", cgats});
  EXPECT_EQ(loose.status, kExitOk) << loose.out << loose.err;
  EXPECT_NE(loose.out.find("ΔE CMC(2:1)"), std::string::npos) << loose.out;
  EXPECT_NE(loose.out.find("PASS"), std::string::npos) << loose.out;
  const auto lab = Cli({"scan", kLumeno, "--reference", "0,0,0", "--tolerance", "1", "--json"});
  EXPECT_EQ(lab.status, kExitOutOfTolerance);
  EXPECT_EQ(JsonLines(lab.out).back()["payload"]["check"]["result"], "FAIL");

  std::ifstream file(cgats);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto parsed = ParseCgats(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text() << text;
  EXPECT_EQ(parsed->rows.size(), 2u);
  int spectral = 0;
  for (const auto& f : parsed->fields) spectral += f.starts_with("SPECTRAL_") ? 1 : 0;
  EXPECT_GE(spectral, 31);
  EXPECT_EQ(parsed->rows[0][1], "white, 'tile'");
  const auto reference = LoadReference(cgats + ":white, 'tile'");
  EXPECT_TRUE(reference.ok());

  std::ifstream rows(csv);
  std::string header, row;
  std::getline(rows, header);
  std::getline(rows, row);
  EXPECT_TRUE(header.starts_with("time,serial,name,illuminant,observer,L*,a*,b*,hex,400,")) << header;
  EXPECT_NE(row.find(",1E0000000002,\"white, \"\"tile\"\"\",D50,2,"), std::string::npos) << row;
}

// Display cells of a UTF-8 line without escapes (every code point one cell, as here).
std::size_t Cells(const std::string& line) {
  std::size_t cells = 0;
  for (const char c : line) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return cells;
}

TEST_F(CliQcTest, TerminalWidthAndNoColor) {
  ASSERT_EQ(Cli({"connect", kLumeno}).status, kExitOk);
  TerminalFacts narrow{true, false, "truecolor", false, 50};
  const auto coloured = RunWith({"--port", std::to_string(port_), "scan", kLumeno}, "", [] { return false; }, narrow);
  ASSERT_EQ(coloured.status, kExitOk) << coloured.err;
  EXPECT_NE(coloured.out.find("\x1b[48;2;"), std::string::npos) << "true colour on such a terminal";
  std::istringstream lines(coloured.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find('\x1b') == std::string::npos) {
      EXPECT_LE(Cells(line), 50u) << line;
    }
  }
  narrow.no_color_env = true;
  const auto plain = RunWith({"--port", std::to_string(port_), "scan", kLumeno}, "", [] { return false; }, narrow);
  ASSERT_EQ(plain.status, kExitOk) << plain.err;
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << "NO_COLOR is honoured";
}

TEST_F(CliQcTest, MeasureSessionRetakesAndWritesTheChart) {
  ASSERT_EQ(Cli({"connect", kLumeno}).status, kExitOk);
  const auto chart = (std::filesystem::path(BRIDGE_BINARY_DIR) / "cli-measure.cgats").string();
  std::filesystem::remove(chart);
  // Read A, take A again, read B, stop before C.
  const auto run = Cli({"measure", kLumeno, "--names", "A, B,C", "--cgats", chart}, "\nr\n\nq\n");
  ASSERT_EQ(run.status, kExitOk) << run.out << run.err;
  EXPECT_NE(run.out.find("Taking \"A\" again."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Wrote 2 samples to"), std::string::npos) << run.out;
  std::ifstream file(chart);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto parsed = ParseCgats(text);
  ASSERT_TRUE(parsed.ok()) << text;
  ASSERT_EQ(parsed->rows.size(), 2u);
  EXPECT_EQ(parsed->rows[0][1], "A");
  EXPECT_EQ(parsed->rows[1][1], "B");
}

}  // namespace
}  // namespace bridge::cli
