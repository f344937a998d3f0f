// tethrin-cli's subcommands end to end: the real command line against a service on the
// simulator, with the console captured.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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

// This serial also names the package file that TileChart reads. It is in upper case, the form the
// output uses even when a command was given it in lower case.
constexpr const char* kLumeno = "1E0000000002";

// The status starts at -1, which matches none of the exit codes the tests expect, so a run that
// did not get to set it cannot pass for a finished one.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the command line inside the test process, with string streams as its console. The input
// string is all that gets typed: where it ends, the tool sees the end of input. By default nothing
// interrupts the run. The arguments are taken by value because the program name is put in front of
// them.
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

// parse throws on a line that is not JSON, so a test using this also fails when text meant for
// people gets into the standard output of a --json run. Empty text gives an empty vector.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Runs commands against the fixture's service while observer_, a second client, listens. Replies
// go to every client, so the observer can tell what the service was asked to do, or that it was
// asked nothing, independently of what the tool printed.
class CliTest : public testing::SimulatedService {
 protected:
  // The port goes in front of the subcommand, as an option of the whole tool. The terminal facts
  // keep their defaults here; tests that need a width, colours or an environment call RunWith
  // themselves.
  Outcome Cli(std::vector<std::string> args, const std::string& input = "",
          std::function<bool()> interrupted = [] { return false; }) {
    args.insert(args.begin(), {"--port", std::to_string(port_)});
    return RunWith(std::move(args), input, std::move(interrupted));
  }

  // Every line the observer heard up to the reply to a command of its own: what every client
  // had been sent by then.
  std::vector<std::string> HeardSoFar() {
    // The id makes this reply a marker that cannot be taken for the answer to another
    // GETCONFIGURATION. Lines arrive in the order they were sent, so whatever the service said
    // earlier comes before it.
    observer_->send(R"({"command":"GETCONFIGURATION","id":"heard-so-far"})" "\n");
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      // An empty result means that nothing came within 200 ms, which is no failure yet; the 20
      // second deadline bounds the whole wait.
      const auto line = observer_->readLine(200ms);
      if (!line) continue;
      // The marker is left out of the result, which holds what came before it.
      if (line->find(R"("id":"heard-so-far")") != std::string::npos) return lines;
      lines.push_back(*line);
    }
    // ADD_FAILURE records the failure and carries on, as a function that returns a value cannot
    // use ASSERT or FAIL. The caller gets the lines heard so far.
    ADD_FAILURE() << "the observer's own command was not answered";
    return lines;
  }

  // Looks for the raw text with its closing quote, so a longer event name that starts with SCAN
  // does not match. Error replies to a SCAN carry the same event and count too.
  static bool AnyScan(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.find(R"("event":"SCAN")") != std::string::npos; });
  }
};

TEST(CliUsageTest, BadCommandLinesExitWithTwo) {
  // No service is needed: each is refused before one is asked (the port is a free one, so a case
  // that got as far as connecting would exit with 3 instead).
  const auto free_port = std::to_string(bridge::testing::freePort());
  // The message is compared by a part of it, so the wording around that part can change without
  // touching the table.
  struct Case {
    std::vector<std::string> args;
    std::string says;  // part of the message
  };
  const std::vector<Case> cases{
      {{}, "A subcommand is required"},
      {{"frobnicate"}, "Unknown subcommand"},
      {{"scan"}, "serial is required"},
      {{"scan", kLumeno, "--observer", "5"}, "the observer is 2 or 10"},
      {{"scan", kLumeno, "--illuminant", "E"}, "--illuminant"},
      {{"--port", "0", "info"}, "a port is a number from 1 to 65535 (not \"0\")"},
      {{"--timeout", "-1", "info"}, "more than 0 and at most 86400 seconds"},
      {{"discover", "--seconds", "soon"}, "more than 0 and at most 86400 seconds"},
      {{"info", "extra"}, "extra"},
      {{"--timeout", "0", "info"}, "more than 0 and at most 86400 seconds"},
      {{"connect", "1E00000000"}, "exactly 12 hex digits"},
      {{"scan", "1E000000000G"}, "exactly 12 hex digits"},
      {{"scan", kLumeno, "--metric", "de2000"}, "--metric"},
      {{"scan", kLumeno, "--average", "0"}, "a whole number of readings from 1 to 64 (not \"0\")"},
      {{"scan", kLumeno, "--tolerance", "-1"}, "the tolerance is a ΔE of 0 or more, such as 1.0 (not \"-1\")"},
      {{"scan", kLumeno, "--tolerance", "inf"}, "the tolerance is a ΔE of 0 or more"},
      {{"scan", kLumeno, "--reference", "40,0"}, "\"40,0\" has 2 numbers where L*, a* and b* make three"},
      {{"scan", kLumeno, "--reference", "40,x,1"}, "no such file: 40,x,1"},
      {{"scan", kLumeno, "--reference", "140,0,0"}, "L* is from 0 to 100, not 140"},
      {{"scan", kLumeno, "--save", "/nonexistent/dir/x.json"}, "--save: the folder /nonexistent/dir of"},
      {{"measure", kLumeno}, "--names needs at least one sample name"},
      {{"measure", kLumeno, "--names", " , "}, "--names needs at least one sample name"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Two kinds of row stay as they are: the empty one, which tests the bare command, and those
    // that bring a --port of their own. For the rest, {"info", "extra"} becomes {"--port", "<free
    // port>", "info", "extra"}.
    if (!args.empty() && args.front() != "--port") args.insert(args.begin(), {"--port", free_port});
    const auto run = RunWith(args);
    EXPECT_EQ(run.status, kExitUsage) << ::testing::PrintToString(args) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << ::testing::PrintToString(args) << "\n" << run.err;
    EXPECT_EQ(run.err.find("0000000000000000"), std::string::npos) << "no 309-digit bound: " << run.err;
  }
  // The port from the environment is checked as the option is.
  TerminalFacts env;
  // The environment reaches RunCli as a field of TerminalFacts, so no real variable has to be set,
  // which would leak into the tests that run later in this process.
  env.port_env = "nine";
  const auto bad_env = RunWith({"info"}, "", [] { return false; }, env);
  EXPECT_EQ(bad_env.status, kExitUsage);
  EXPECT_NE(bad_env.err.find("TETHRIN_PORT: a port is a number from 1 to 65535 (not \"nine\")"), std::string::npos)
      << bad_env.err;
  const auto help = RunWith({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_NE(help.out.find("calibrate"), std::string::npos);
  EXPECT_NE(help.out.find("4 a reading is out of its --tolerance, 5 cancelled"), std::string::npos) << help.out;
  // Every help ends with examples of its own subcommand.
  for (const char* sub : {"info", "discover", "connect", "disconnect", "scan", "measure", "calibrate", "watch", "doctor"}) {
    const auto page = RunWith({sub, "--help"});
    EXPECT_EQ(page.status, kExitOk) << sub;
    // The position is kept because the search below starts from it: the usage text above the
    // examples may name the subcommand as well, and that must not count. If there is no such
    // heading, the position is npos and the second search fails too.
    const auto examples = page.out.find("Examples:");
    EXPECT_NE(examples, std::string::npos) << sub << ":\n" << page.out;
    EXPECT_NE(page.out.find(std::string("tethrin-cli ") + sub, examples), std::string::npos) << sub;
  }
}

TEST(CliUsageTest, MessagesSayWhatWasWrong) {
  // Nothing has to listen on port 9, as the unknown subcommand is refused before a connection is
  // tried.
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
  // The first three belong to the whole tool and the next three to scan itself; the last is part
  // of a sentence about the swatch, not an option.
  for (const char* option : {"--port", "--json", "--timeout", "--average", "--reference", "--cgats", "under D65"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // The docs' own spelling of the observer is taken (the run then finds no service).
  const auto port = std::to_string(bridge::testing::freePort());
  // Getting as far as kExitUnreachable is the proof that the spelling was accepted: a refused
  // value would have given kExitUsage, as --observer 5 does above.
  EXPECT_EQ(RunWith({"--port", port, "scan", kLumeno, "--observer", "10°"}).status, kExitUnreachable);
}

TEST(CliUsageTest, NoServiceExitsWithThreeAndSaysHowToStartOne) {
  const auto port = std::to_string(bridge::testing::freePort());
  // One command asks and ends, the other stays connected until stopped. Without --reconnect, watch
  // must give up at once too when there is no service at the start.
  for (const char* command : {"info", "watch"}) {
    const auto run = RunWith({"--port", port, command});
    EXPECT_EQ(run.status, kExitUnreachable) << command;
    EXPECT_NE(run.err.find("not reachable at localhost:" + port), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Start it with `tethrin-bridge` (or `tethrin-bridge -simulate`"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("scripts/"), std::string::npos) << "a repository script means nothing to a user";
  }
}

TEST_F(CliTest, InfoSummarisesAndJsonPrintsTheServiceLines) {
  // The port from TETHRIN_PORT; --port, when given, wins over it.
  TerminalFacts env;
  env.port_env = std::to_string(port_);
  const auto text = RunWith({"info"}, "", [] { return false; }, env);
  ASSERT_EQ(text.status, kExitOk) << text.err;
  // The variable now names a port where nothing listens, so the next run can succeed only if
  // --port is the one used.
  env.port_env = std::to_string(bridge::testing::freePort());
  EXPECT_EQ(RunWith({"--port", std::to_string(port_), "info"}, "", [] { return false; }, env).status, kExitOk);
  EXPECT_NE(text.out.find("packages  1E0000000002"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("tethrin   connected on "), std::string::npos) << text.out;

  const auto json = Cli({"info", "--json"});
  ASSERT_EQ(json.status, kExitOk) << json.err;
  const auto lines = JsonLines(json.out);
  // The service may send other lines meanwhile, but info prints just the replies to its two
  // questions, in the order checked below.
  ASSERT_EQ(lines.size(), 2u) << json.out;
  EXPECT_EQ(lines[0]["event"], "GETCONFIGURATION");
  EXPECT_EQ(lines[1]["event"], "GETTETHRIN");
}

TEST_F(CliTest, DiscoverListsEachPeripheralOnceAndStopsDiscovery) {
  // The fraction shows that --seconds is not limited to whole numbers.
  const auto run = Cli({"discover", "--seconds", "1.5"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(run.out.find("Found 3 peripherals"), std::string::npos) << run.out;
  for (const char* serial : {"C4A000000001", "1E0000000002", "CA1000000003"}) {
    // The second search starts one past the first hit, so a repeated serial is found. When the
    // serial is missing, npos + 1 wraps to 0 and the whole text is searched again, so the missing
    // serial is not also reported as listed twice.
    const auto first = run.out.find(serial);
    EXPECT_NE(first, std::string::npos) << serial;
    EXPECT_EQ(run.out.find(serial, first + 1), std::string::npos) << serial << " listed twice";
  }
  // The text stops inside the id, since the part after cli- differs from one request to the next.
  // The observer gets this reply as well, which shows that the service itself was told to stop.
  EXPECT_TRUE(ObserverSees(R"({"event":"STOPBLUETOOTHDISCOVERY","id":"cli-)"));  // with its own id
}

TEST_F(CliTest, DiscoverInterruptedStillStopsDiscovery) {
  // The callback says stop the first time it is asked. With 600 seconds requested, a run that
  // ignored it would hold the test for ten minutes.
  const auto run = Cli({"discover", "--seconds", "600", "--json"}, "", [] { return true; });
  ASSERT_EQ(run.status, kExitOk) << run.err;
  const auto lines = JsonLines(run.out);
  // back() below needs at least one line, so an empty output has to end the test here.
  ASSERT_FALSE(lines.empty());
  // Discovery reports may come before the reply to STARTBLUETOOTHDISCOVERY.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const auto& line) { return line["event"] == "STARTBLUETOOTHDISCOVERY"; }))
      << run.out;
  // The stop reply comes last: the tool waits for it after the interruption instead of leaving at
  // once. An interrupted discovery still counts as a success.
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
    // The Enters are for calibrate. With no input, a calibrate that did get to a prompt would end
    // as cancelled, with kExitCancelled, and hide the error this case is about.
    const auto run = Cli(c.args, "\n\n\n");
    EXPECT_EQ(run.status, kExitErrorReply) << ::testing::PrintToString(c.args) << run.out;
    EXPECT_NE(run.err.find(c.explanation), std::string::npos) << run.err;
  }
}

// One long test, because its steps depend on each other: each reading moves the demo lumeno to its
// next sample. The first calibration uses up white, green and blue, the scan after it takes one
// colour patch, and the second calibration finds patches where the tiles should be. An extra scan
// anywhere shifts all that follows.
TEST_F(CliTest, ConnectCalibrateScanDisconnectTheDemoLumeno) {
  // The serial is typed in lower case and must come back in upper case.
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
    // The name is padded to five characters so that the columns line up: "white" gives "  white
    // tile", while "blue" gives "  blue  tile" with two spaces.
    EXPECT_NE(calibrate.out.find(fmt::format("  {:<5} tile  ΔE00 ", tile)), std::string::npos) << calibrate.out;
  }
  EXPECT_NE(calibrate.out.find("limit 1.0  passed"), std::string::npos) << calibrate.out;
  // The counterpart of the second calibration below: with the right tiles in the right order, the
  // warning must stay away.
  EXPECT_EQ(calibrate.out.find("does not look like the white tile"), std::string::npos) << calibrate.out;

  const std::filesystem::path svg = std::filesystem::path(BRIDGE_BINARY_DIR) / "cli-scan.svg";
  // A picture left by an earlier run would satisfy the checks below even if this scan wrote
  // nothing.
  std::filesystem::remove(svg);
  const auto scan = Cli({"scan", kLumeno, "--illuminant", "D65", "--observer", "10", "--svg", svg.string()});
  ASSERT_EQ(scan.status, kExitOk) << scan.err;
  EXPECT_NE(scan.out.find("(D65, 10°)"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("1.0 ┤"), std::string::npos) << scan.out;
  EXPECT_EQ(scan.out.find('\x1b'), std::string::npos) << "colour escapes on a non-terminal";
  std::ifstream file(svg);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(R"(class="spectrum")"), std::string::npos);
  // The closing tag and its newline are seven characters, and finding them at the very end shows
  // that the file was written to its end. For a file shorter than that the subtraction wraps
  // round, and substr throws, which fails the test.
  EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");

  // The lumeno now sits on colour patches (light skin, blue sky, foliage): each is flagged as the
  // wrong tile when it is read; going on anyway ("c"), the service's check fails at the white tile.
  const auto again = Cli({"calibrate", kLumeno, "--json"}, "\nc\n\nc\n\nc\n");
  // The six input lines are two for each tile: an empty one to read it, and a "c" to go on after
  // the warning. The run therefore gets through to the service's own verdict and ends with an
  // error reply, not as cancelled.
  EXPECT_EQ(again.status, kExitErrorReply);
  for (const char* tile : {"white", "green", "blue"}) {
    EXPECT_NE(again.err.find(std::string("That does not look like the ") + tile + " tile"), std::string::npos) << again.err;
  }
  EXPECT_NE(again.err.find("(D65, 10°)"), std::string::npos) << "tiles are read as they are judged: " << again.err;
  // With --json, what is meant for people goes to the error stream, so these texts are looked for
  // there and not in the standard output.
  EXPECT_NE(again.err.find("Calibration FAILED at the white tile"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("white tile  ΔE00 "), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("limit 6.0  FAILED"), std::string::npos) << again.err;
  const auto lines = JsonLines(again.out);
  ASSERT_EQ(lines.size(), 4u) << again.out;
  // All three tiles were wrong, yet the code names the white one, where the check fails first.
  // This reply is the last line printed.
  EXPECT_EQ(lines.back()["error_code"], "ek-failed-white-tile-calibration");

  const auto disconnect = Cli({"disconnect", kLumeno});
  EXPECT_EQ(disconnect.status, kExitOk) << disconnect.err;
  EXPECT_NE(disconnect.out.find("Disconnected 1E0000000002."), std::string::npos);
}

TEST_F(CliTest, SessionsEndedAtTheKeyboardExitWithFive) {
  // Without a connection these commands could end in an error reply, which has another exit code
  // than a cancelled session.
  ASSERT_EQ(Cli({"connect", kLumeno}).status, kExitOk);
  struct Case {
    std::vector<std::string> args;
    // Empty input stands for a console that closes at the first prompt, and "q" for a person who
    // quits there. Both end as cancelled, but measure words them differently.
    std::string input, says;
  };
  const std::vector<Case> cases{
      {{"calibrate", kLumeno}, "", "Calibration cancelled; nothing was changed."},
      {{"calibrate", kLumeno}, "q\n", "Calibration cancelled; nothing was changed."},
      {{"measure", kLumeno, "--names", "A,B"}, "", "The input ended before any sample was read"},
      {{"measure", kLumeno, "--names", "A,B"}, "q\n", "No samples were read"},
  };
  for (const auto& c : cases) {
    const auto run = Cli(c.args, c.input);
    EXPECT_EQ(run.status, kExitCancelled) << ::testing::PrintToString(c.args) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // Asked once, after all the cases: a SCAN from any of them would have been answered before the
  // observer's marker, so this one look covers them all.
  EXPECT_FALSE(AnyScan(HeardSoFar())) << "nothing was scanned";
}

// Every output is checked before the lumeno is asked for anything: a refused command line costs
// no reading, and the demo lumeno stays on the sample it was on (its white tile).
TEST_F(CliTest, OutputsThatCannotBeWrittenAreRefusedBeforeScanning) {
  ASSERT_EQ(Cli({"connect", kLumeno}).status, kExitOk);
  const auto dir = std::filesystem::path(BRIDGE_BINARY_DIR) / "cli-outputs";
  // Starting from an empty folder keeps files of an earlier run out of the checks. The subfolder
  // made next is the target of the case that names a folder where a file is needed.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "a-folder");
  const auto d50 = (dir / "d50.cgats").string();
  // A reading made by hand, so that the file has known conditions without using the lumeno, which
  // has to stay on its white tile until the end of the test.
  ScanView earlier;
  earlier.serial = kLumeno;
  earlier.illuminant = "d50";
  earlier.observer = "TWO_DEGREE";
  // 31 values in steps of 10 from 400 end at 700, the range that the tile chart further down uses
  // too.
  earlier.spectrum = Spectrum{400, 10, std::vector<double>(31, 0.5)};
  // The result of WriteWholeFile tests as false when the write worked, hence ASSERT_FALSE.
  // CgatsWith is given no existing table here, so it starts a new one with this single reading.
  ASSERT_FALSE(WriteWholeFile(d50, FormatCgats(*CgatsWith(std::nullopt, {earlier}, "then"))));
  const auto old_csv = (dir / "old.csv").string();
  // This header goes straight from hex to the wavelengths and lacks the columns from readings to
  // verdict that the tool writes now. Adding a row would put values under the wrong headings. The
  // same file also serves as something that is not CGATS at all.
  ASSERT_FALSE(WriteWholeFile(old_csv, "time,serial,name,illuminant,observer,L*,a*,b*,hex,400\n"));

  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases{
      {{"scan", kLumeno, "--save", "/nonexistent/dir/x.json"}, "--save: the folder /nonexistent/dir of"},
      {{"scan", kLumeno, "--svg", (dir / "a-folder").string()}, "--svg: " + (dir / "a-folder").string() + " is a folder"},
      {{"scan", kLumeno, "--cgats", d50, "--illuminant", "d65"},
       "--cgats: cannot add to " + d50 + ": it holds readings under D50 2°, this one is under D65 2°"},
      {{"scan", kLumeno, "--cgats", old_csv}, "--cgats: cannot add to " + old_csv},
      {{"scan", kLumeno, "--csv", old_csv}, "--csv: " + old_csv + " has other columns"},
      {{"measure", kLumeno, "--names", "A", "--cgats", d50, "--observer", "10"}, "this one is under D50 10°"},
  };
  for (const auto& c : cases) {
    // The Enters would take measure through its one sample, so if the output check let a command
    // line pass, a scan would really happen and be noticed below.
    const auto run = Cli(c.args, "\n\n");
    EXPECT_EQ(run.status, kExitUsage) << ::testing::PrintToString(c.args) << run.out << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Nothing was scanned."), std::string::npos) << run.err;
  }
  EXPECT_FALSE(AnyScan(HeardSoFar())) << "the service received a SCAN";
  EXPECT_FALSE(std::filesystem::exists(dir / "x.json"));
  const auto still = Cli({"scan", kLumeno, "--json"});
  ASSERT_EQ(still.status, kExitOk) << still.err;
  // A lightness above 85 fits the white tile. One reading let through by the cases above would
  // have moved the lumeno on to the green tile, and this scan would come out darker.
  EXPECT_GT(JsonLines(still.out).back()["payload"]["lab"]["L"].get<double>(), 85) << "still on the white tile";
}

// RunCli blocks until it is interrupted, so the watcher runs on a thread of its own while this
// thread makes the traffic through the observer. The test goes through it twice, first for the
// readable output and then for JSON.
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
        // The time limit ends the run even if no reply is ever printed; the checks below then
        // fail, where the test would otherwise hang.
        return out.str().find("GETCONFIGURATION") != std::string::npos || std::chrono::steady_clock::now() > deadline;
      });
      run.out = out.str();
      // Set after the outcome is stored, as it releases the loop below. The outcome itself is read
      // after join.
      done = true;
    });
    // A single request could go out before the watcher is connected and be missed, so it is
    // repeated every 100 ms. The output can therefore hold several replies.
    while (!done) {  // the watcher may not be connected yet: ask until it has seen an answer
      observer_->send(R"({"command":"GETCONFIGURATION"})" "\n");
      std::this_thread::sleep_for(100ms);
    }
    watcher.join();
    ASSERT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.out.find("Watching"), std::string::npos) << "the banner is for stderr: " << run.out;
    std::istringstream lines(run.out);
    std::string line;
    // The loop has no body: it passes over other traffic and leaves line on the first reply, which
    // the checks below take apart.
    while (std::getline(lines, line) && line.find("GETCONFIGURATION") == std::string::npos) {
    }
    // In the readable form the time stamp, such as 12:34:56.789, takes 12 characters. The 20 after
    // it are two spaces, the 16 letters of GETCONFIGURATION and two more spaces. A line of 14
    // characters or fewer is compared whole, because substr throws when it starts past the end.
    if (json) {
      EXPECT_EQ(nlohmann::json::parse(line)["payload"]["port"], port_) << line;
    } else {
      // "12:34:56.789  GETCONFIGURATION  version 0.3.5, port N"
      EXPECT_EQ(line.size() > 14 ? line.substr(12, 20) : line, "  GETCONFIGURATION  ") << line;
      EXPECT_NE(line.find("port " + std::to_string(port_)), std::string::npos) << line;
    }
  }
}

// The two threads take turns through seen: the main thread asks until the watcher has printed a
// reply, restarts the service, then asks until a reply from the new connection is printed.
TEST_F(CliTest, WatchReconnectsWhenTheServiceComesBack) {
  // Despite the count in its name, this is a stage: 0 before any reply, 1 after one from the first
  // service, 2 after one from the restarted service.
  std::atomic<int> seen{0};  // GETCONFIGURATION replies the watcher printed
  std::atomic<bool> done{false};
  Outcome run;
  std::thread watcher([&] {
    std::ostringstream out, err;
    std::istringstream in;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Replies of the first service stay in the output, so a plain search would find them again and
    // end the test too early. Searching from this position leaves them out.
    std::optional<std::size_t> reconnected_at;  // how much it had printed when it connected again
    // Called on this thread between reads: 1 once it printed a reply, 2 once it printed one of
    // the restarted service's.
    run.status = RunCli({"tethrin-cli", "--port", std::to_string(port_), "watch", "--reconnect"}, Console{out, err, in},
                        TerminalFacts{}, [&] {
                          const std::string text = out.str();
                          if (!reconnected_at && err.str().find("Connected again.") != std::string::npos) {
                            // Taken once, on the first call that sees the message. A reply already
                            // printed by then falls before the mark and is not counted, but as
                            // requests are repeated, a later one will be.
                            reconnected_at = text.size();
                          }
                          if (reconnected_at && text.find("GETCONFIGURATION", *reconnected_at) != std::string::npos) {
                            seen = 2;
                          } else if (seen == 0 && text.find("GETCONFIGURATION") != std::string::npos) {
                            // Reached from stage 0 only, so the stage does not fall back while the
                            // first replies are still in the text.
                            seen = 1;
                          }
                          return seen == 2 || std::chrono::steady_clock::now() > deadline;
                        });
    run.out = out.str();
    run.err = err.str();
    done = true;
  });
  auto ask_until = [&](int count) {
    // Checking done as well keeps this from looping for ever when the watcher has ended early,
    // through an error or its time limit, and seen can no longer rise.
    while (seen < count && !done) {  // the watcher may not be connected (again) yet
      observer_->send(R"({"command":"GETCONFIGURATION"})" "\n");
      std::this_thread::sleep_for(100ms);
    }
  };
  ask_until(1);
  // The restart waits for stage 1. A watcher that was not connected yet would find no service and
  // leave as unreachable, instead of seeing its connection close.
  Restart();
  ask_until(2);
  watcher.join();
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(seen.load(), 2) << run.out << run.err;
  EXPECT_NE(run.err.find("The service closed the connection; connecting again"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Connected again."), std::string::npos) << run.err;
}

}  // namespace
}  // namespace bridge::cli

namespace bridge::cli {
namespace {

// Against the simulator with its default noise. The averaged burst reads the white tile; each
// later reading finds the demo lumeno on the next sample of its walk (green, then blue, ...).
using CliQcTest = CliTest;

// The steps follow the lumeno's walk: the burst reads white, and the three scans after it find
// green, blue and a colour patch. All the checks of the files come last, when every run has added
// its row.
TEST_F(CliQcTest, AveragingReferenceChecksAndFiles) {
  ASSERT_EQ(Cli({"connect", kLumeno}).status, kExitOk);
  const auto dir = std::filesystem::path(BRIDGE_BINARY_DIR) / "cli-qc";
  // The tool adds to CSV and CGATS files that exist already, so leftovers would change the rows
  // counted below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto saved = (dir / "white.json").string();
  const auto cgats = (dir / "readings.cgats").string();
  const auto csv = (dir / "readings.csv").string();

  // The sample name holds a comma and double quotes on purpose, as the two file formats have to
  // treat them differently.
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
  // A spread of exactly zero would mean that one reading was used five times; one of 0.5 or more
  // would mean that the lumeno moved between samples during the burst.
  EXPECT_GT(spread, 0.0) << "the simulator's readings have noise";
  EXPECT_LT(spread, 0.5);
  for (const char* key : {"time", "lab", "lch", "xyz", "hex", "swatch_hex", "curve"}) EXPECT_TRUE(reading.contains(key)) << key;
  // The white tile: light and nearly neutral, in every form.
  EXPECT_GT(reading["lab"]["L"].get<double>(), 85);
  EXPECT_GT(reading["xyz"]["Y"].get<double>(), 60);

  // The next readings are the green and blue tiles, against the saved white one.
  const auto tight = Cli({"scan", kLumeno, "--reference", saved, "--tolerance", "3", "--csv", csv});
  EXPECT_EQ(tight.status, kExitOutOfTolerance) << tight.out << tight.err;
  EXPECT_TRUE(tight.out.starts_with("FAIL  ΔE00 ")) << "the verdict comes first: " << tight.out;
  // The reading is of another colour than the reference, and the huge tolerance lets it pass all
  // the same, so this run tests the other metric and the PASS wording without depending on the
  // noise.
  const auto loose = Cli({"scan", kLumeno, "--reference", saved, "--tolerance", "1000", "--metric", "cmc", "--cgats", cgats});
  EXPECT_EQ(loose.status, kExitOk) << loose.out << loose.err;
  EXPECT_NE(loose.out.find("ΔE CMC(2:1)"), std::string::npos) << loose.out;
  EXPECT_NE(loose.out.find("PASS"), std::string::npos) << loose.out;
  // A reference can be three numbers instead of a file. These are black, which no sample comes
  // within 1 of.
  const auto lab = Cli({"scan", kLumeno, "--reference", "0,0,0", "--tolerance", "1", "--json"});
  EXPECT_EQ(lab.status, kExitOutOfTolerance);
  EXPECT_EQ(JsonLines(lab.out).back()["payload"]["check"]["result"], "FAIL");

  std::ifstream file(cgats);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto parsed = ParseCgats(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text() << text;
  // Two rows from four runs: the averaged reading and the loose check were given --cgats, the
  // other two were not.
  EXPECT_EQ(parsed->rows.size(), 2u);
  int spectral = 0;
  for (const auto& f : parsed->fields) spectral += f.starts_with("SPECTRAL_") ? 1 : 0;
  // 400 to 700 in steps of 10 makes 31 columns, the fewest a full spectrum may have here.
  EXPECT_GE(spectral, 31);
  // CGATS puts double quotes around its strings, so those inside the name have become single ones.
  EXPECT_EQ(parsed->rows[0][1], "white, 'tile'");
  // The text after the file name picks one sample of the file, by the name as it was stored and
  // not as it was typed.
  const auto reference = LoadReference(cgats + ":white, 'tile'");
  EXPECT_TRUE(reference.ok());

  std::ifstream rows(csv);
  std::string header, row, checked;
  std::getline(rows, header);
  std::getline(rows, row);
  // The second row comes from the tight check, the only other run with --csv.
  std::getline(rows, checked);
  EXPECT_TRUE(header.starts_with("time,serial,name,illuminant,observer,L*,a*,b*,hex,readings,reference,metric,tolerance,"
                                 "dE,verdict,400,")) << header;
  // CSV keeps the name as typed: the field is quoted because of the comma, and each quote inside
  // it is doubled. D50 and 2 are the conditions used when none are given.
  EXPECT_NE(row.find(",1E0000000002,\"white, \"\"tile\"\"\",D50,2,"), std::string::npos) << row;
  // After the 5 come reference, metric, tolerance, dE and verdict, all empty: five empty fields
  // between six commas.
  EXPECT_NE(row.find(",5,,,,,,"), std::string::npos) << "five readings, no reference: " << row;
  EXPECT_NE(checked.find(",1," + saved + ",de00,3,"), std::string::npos) << checked;
  EXPECT_NE(checked.find(",FAIL,"), std::string::npos) << checked;
}

// Display cells of a UTF-8 line without escapes (every code point one cell, as here).
std::size_t Cells(const std::string& line) {
  std::size_t cells = 0;
  // In UTF-8 every byte of a character after its first has the form 10xxxxxx, and those are not
  // counted. "ΔE" is three bytes, 0xCE 0x94 0x45: the middle one is left out, which gives two
  // cells.
  for (const char c : line) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return cells;
}

TEST_F(CliQcTest, TerminalWidthAndNoColor) {
  ASSERT_EQ(Cli({"connect", kLumeno}).status, kExitOk);
  // The values go in by position, so a field added to or moved within TerminalFacts changes what
  // they mean here. The 50 is the width that the lines are measured against below.
  TerminalFacts narrow{true, false, "truecolor", false, 50, std::nullopt};
  const auto coloured = RunWith({"--port", std::to_string(port_), "scan", kLumeno}, "", [] { return false; }, narrow);
  ASSERT_EQ(coloured.status, kExitOk) << coloured.err;
  // This sequence sets a background colour by its red, green and blue values, which is how the
  // swatch is drawn.
  EXPECT_NE(coloured.out.find("\x1b[48;2;"), std::string::npos) << "true colour on such a terminal";
  std::istringstream lines(coloured.out);
  for (std::string line; std::getline(lines, line);) {
    // Lines with escapes are left out because Cells would count the characters of the sequences,
    // which take no room on the screen.
    if (line.find('\x1b') == std::string::npos) {
      EXPECT_LE(Cells(line), 50u) << line;
    }
  }
  // The rest stays as it was, so the missing colours can be due only to this field.
  narrow.no_color_env = true;
  const auto plain = RunWith({"--port", std::to_string(port_), "scan", kLumeno}, "", [] { return false; }, narrow);
  ASSERT_EQ(plain.status, kExitOk) << plain.err;
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << "NO_COLOR is honoured";
}

// A chart of the demo lumeno's three tiles, as its device package has their reference spectra:
// judged under each reading's own conditions.
std::string TileChart(const std::filesystem::path& dir) {
  std::ifstream in(std::string(BRIDGE_SOURCE_DIR) + "/data/packages/1E0000000002.json");
  const auto package = nlohmann::json::parse(in);
  Cgats chart;
  chart.keywords = {{"ORIGINATOR", "the tile maker"}};
  chart.fields = {"SAMPLE_ID", "SAMPLE_NAME"};
  // 31 columns, from 400 to 700. Each tile's spectrum in the package has to have as many values,
  // or its row would not fit the fields.
  for (int nm = 400; nm <= 700; nm += 10) chart.fields.push_back("SPECTRAL_" + std::to_string(nm));
  int id = 0;
  for (const char* tile : {"white", "green", "blue"}) {
    // Gives 1 with "white tile", 2 with "green tile" and 3 with "blue tile"; these names are what
    // measure looks its samples up by.
    std::vector<std::string> row{std::to_string(++id), std::string(tile) + " tile"};
    for (double v : package["verification_tile_data"][std::string(tile) + "_spectrum"]) row.push_back(fmt::format("{:.6f}", v));
    chart.rows.push_back(std::move(row));
  }
  const auto path = (dir / "tiles.cgats").string();
  // An EXPECT, as ASSERT cannot be used in a function that returns a value.
  EXPECT_FALSE(WriteWholeFile(path, FormatCgats(chart)));
  return path;
}

// measure against a chart: each reading is judged against the chart's sample of its own name,
// and without --names the chart's samples are read in turn.
TEST_F(CliQcTest, MeasureJudgesEachSampleAgainstItsOwnStandard) {
  // The two refused commands come first and must take no reading; otherwise the full run after
  // them would start on the green tile and fail against the white standard.
  ASSERT_EQ(Cli({"connect", kLumeno}).status, kExitOk);
  const auto dir = std::filesystem::path(BRIDGE_BINARY_DIR) / "cli-batch";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto chart = TileChart(dir);
  const auto csv = (dir / "qc.csv").string();

  // Nothing is read for a sample the chart has no standard for, nor for a scan that names none.
  const auto missing = Cli({"measure", kLumeno, "--reference", chart, "--names", "white tile,teal"});
  EXPECT_EQ(missing.status, kExitUsage);
  EXPECT_NE(missing.err.find("has no standard for \"teal\" (its samples: white tile, green tile, blue tile)"),
            std::string::npos) << missing.err;
  const auto unnamed = Cli({"scan", kLumeno, "--reference", chart});
  EXPECT_EQ(unnamed.status, kExitUsage);
  EXPECT_NE(unnamed.err.find("is a chart: say which of its samples this is with --name"), std::string::npos) << unnamed.err;

  // The lumeno rests on its white tile, then green and blue: each passes against its own standard.
  const auto run = Cli({"measure", kLumeno, "--reference", chart, "--tolerance", "2", "--csv", csv}, "\n\n\n\n");
  // Of the four Enters, three read the samples and the last ends the session.
  ASSERT_EQ(run.status, kExitOk) << run.out << run.err;
  EXPECT_NE(run.out.find("Measuring 3 samples with 1E0000000002, each against its standard in"), std::string::npos)
      << run.out;
  // Searching from the end finds the heading of the closing table, and cutting there keeps the
  // sample names in the prompts above it out of the checks.
  const auto table = run.out.substr(run.out.rfind("#   sample"));
  EXPECT_NE(table.find("ΔE  verdict"), std::string::npos) << table;
  for (const char* tile : {"white tile", "green tile", "blue tile"}) {
    const auto line = table.substr(table.find(tile), table.find('\n', table.find(tile)) - table.find(tile));
    EXPECT_TRUE(line.ends_with("PASS")) << line;
  }
  std::ifstream rows(csv);
  std::string line;
  // Takes the heading row away before the rows are counted.
  std::getline(rows, line);
  int passed = 0;
  // Each row adds 1 if all three parts are found in it and 0 if not. The standard is written as
  // the chart's path, a colon and the sample.
  while (std::getline(rows, line)) passed += line.find("," + chart + ":") != std::string::npos &&
                                            line.find(",de00,2,") != std::string::npos &&
                                            line.find(",PASS,") != std::string::npos;
  EXPECT_EQ(passed, 3) << "each row names its own standard";

  // The next sample is a colour patch: taken as the blue tile, it fails against that standard.
  const auto wrong = Cli({"measure", kLumeno, "--reference", chart, "--names", "Blue Tile"}, "\n\n");
  // No --tolerance is given, so a default limit applies as soon as there is a reference. "Blue
  // Tile" finds the chart's "blue tile", so upper and lower case do not matter in names.
  EXPECT_EQ(wrong.status, kExitOutOfTolerance) << wrong.out << wrong.err;
  EXPECT_NE(wrong.out.find("  FAIL  "), std::string::npos) << wrong.out;
}

// The shell's output of `command`.
std::string Shell(const std::string& command) {
  std::string out;
  // If the pipe cannot be opened the result is empty, which the callers see as a text that was not
  // found.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    while (const std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    // Waits for the command to end, so its effect is complete when Shell returns. Its exit status
    // is dropped.
    pclose(pipe);
  }
  return out;
}

// measure as a person runs it: in a real terminal (tmux), keys pressed one at a time, colours on.
TEST_F(CliQcTest, MeasureInATerminalShowsTheVerdictInColour) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  ASSERT_EQ(Cli({"connect", kLumeno}).status, kExitOk);
  // The process id gives the test a tmux server of its own. Parallel runs do not meet, and
  // kill-server below cannot end a session that belongs to somebody else.
  const std::string tmux = "tmux -L tethrin-cli-test-" + std::to_string(getpid());
  // The sleep keeps the pane open once the command is done; without it the session would close
  // before its last screen could be captured.
  const std::string cli = fmt::format(
      "env COLORTERM=truecolor TETHRIN_PORT={} {} measure {} --names 'white tile' --reference 94.5,-0.45,0.9 "
      "--tolerance 2; echo EXIT=$?; sleep 60",
      port_, BRIDGE_CLI_EXE, kLumeno);
  ASSERT_EQ(std::system((tmux + " new-session -d -s qc -x 110 -y 40 \"" + cli + "\"").c_str()), 0);
  // The -p option prints the pane to the standard output, and -e keeps the colour sequences that
  // are checked at the end.
  auto screen = [&] { return Shell(tmux + " capture-pane -t qc -p -e"); };
  // Polls the screen, since nothing signals when the program in the other process has drawn its
  // prompt.
  auto wait_for = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  EXPECT_TRUE(wait_for("Place the lumeno on \"white tile\" and press Enter")) << screen();
  // Sent after the prompt has been seen, as a person would press it, and not ahead into a program
  // that may still be starting.
  Shell(tmux + " send-keys -t qc Enter");
  EXPECT_TRUE(wait_for("All read. Enter ends")) << screen();
  Shell(tmux + " send-keys -t qc Enter");
  EXPECT_TRUE(wait_for("EXIT=")) << screen();
  const std::string shown = screen();
  // The waits above are EXPECTs so that a failed one still gets here; an ASSERT would return early
  // and leave the server running. The screen was saved just before, as it goes away with the
  // server.
  Shell(tmux + " kill-server");
  EXPECT_NE(shown.find("EXIT=0"), std::string::npos) << shown;
  // PASS on green, in the reading's line and in the closing table, and the swatch in true colour.
  std::size_t passes = 0;
  // Starting one past each hit finds the next one. The sequence sets a green background, so a PASS
  // without colour is not counted.
  for (auto at = shown.find("\x1b[42m PASS"); at != std::string::npos; at = shown.find("\x1b[42m PASS", at + 1)) ++passes;
  EXPECT_EQ(passes, 2u) << shown;
  EXPECT_NE(shown.find("\x1b[48;2;"), std::string::npos) << shown;
}

TEST_F(CliQcTest, MeasureSessionRetakesAndWritesTheChart) {
  ASSERT_EQ(Cli({"connect", kLumeno}).status, kExitOk);
  const auto chart = (std::filesystem::path(BRIDGE_BINARY_DIR) / "cli-measure.cgats").string();
  // Rows of an earlier run would be kept and added to, and the count of two below would be off.
  std::filesystem::remove(chart);
  // Read A, take A again, read B, stop before C.
  const auto run = Cli({"measure", kLumeno, "--names", "A, B,C", "--cgats", chart}, "\nr\n\nq\n");
  // Quitting after two samples is a success that keeps them, while quitting before the first ends
  // as cancelled. The four input lines are one step each: read A, take A again, read B, quit.
  ASSERT_EQ(run.status, kExitOk) << run.out << run.err;
  EXPECT_NE(run.out.find("Taking \"A\" again."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Wrote 2 samples to"), std::string::npos) << run.out;
  std::ifstream file(chart);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto parsed = ParseCgats(text);
  ASSERT_TRUE(parsed.ok()) << text;
  // Three readings give two rows, because the second reading of A takes the place of the first.
  ASSERT_EQ(parsed->rows.size(), 2u);
  EXPECT_EQ(parsed->rows[0][1], "A");
  EXPECT_EQ(parsed->rows[1][1], "B");
}

}  // namespace
}  // namespace bridge::cli
