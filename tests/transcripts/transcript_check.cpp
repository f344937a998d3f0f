// Runs one transcript of the suite: the service on a pty whose far end is `tethrin-sim -replay`
// of the transcript, the transcript's client lines sent on as many connections as it names, and
// what the first connection receives, normalised, compared with the case's expected file (or
// written there with --update).
//
//   transcript_check --bridge EXE --sim EXE --packages DIR [--update] CASE.transcript CASE.expected
//
// Normalised: wall-clock stamps ("updated_at") are left out and the port's name ("tethrin_id") is
// "<port>", since neither is the service's behaviour; the order of messages and every other value
// stays. The replay's report lines follow the messages, so a command the transcript does not have
// is a difference too.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/transcript_format.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bridge::testing::ChildProcess;
using bridge::testing::LineClient;

// A bound on each wait: generous, since the suite also runs under sanitizers on a loaded machine.
constexpr auto kWait = 30s;
// After the last expected message: how long an unexpected extra one may take to show up.
constexpr auto kSettle = 300ms;

struct ClientLine {
  std::uint64_t connection;
  std::string text;
  std::size_t messages_before;  // messages the service had sent when the line came
};

struct Transcript {
  std::vector<ClientLine> lines;
  std::size_t messages = 0;
  std::vector<std::string> options;  // the recording's options that shape the service's behaviour
};

bool load(const std::string& path, Transcript& t) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("# options ")) {
      std::istringstream words(line.substr(10));
      std::vector<std::string> all;
      for (std::string w; words >> w;) all.push_back(w);
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "-command_timeout_ms" && i + 1 < all.size()) {
          t.options.insert(t.options.end(), {all[i], all[i + 1]});
        } else if (all[i] == "-keep_alive") {
          t.options.push_back(all[i]);
        }
      }
    }
    std::string error;
    auto event = bridge::base::ParseTranscriptLine(line, error);
    if (!event) continue;
    if (event->tag == bridge::base::TranscriptTag::In) {
      t.lines.push_back({event->connection, event->text, t.messages});
    } else if (event->tag == bridge::base::TranscriptTag::Out) {
      ++t.messages;
    }
  }
  return true;
}

void normalise(nlohmann::ordered_json& j) {
  if (j.is_object()) {
    j.erase("updated_at");
    if (j.contains("tethrin_id")) j["tethrin_id"] = "<port>";
    for (auto& [key, value] : j.items()) normalise(value);
  } else if (j.is_array()) {
    for (auto& value : j) normalise(value);
  }
}

std::string normalised(const std::string& line) {
  auto j = nlohmann::ordered_json::parse(line, nullptr, false);
  if (j.is_discarded()) return line;
  normalise(j);
  return j.dump();
}

// Reads the first connection's messages until there are `count` or the time is up.
void collect(LineClient& client, std::vector<std::string>& got, std::size_t count,
             std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    auto line = client.readLine(left);
    if (!line) return;
    got.push_back(*line);
  }
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int usage() {
  std::cerr << "usage: transcript_check --bridge EXE --sim EXE --packages DIR [--update] CASE.transcript "
               "CASE.expected\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bridge, sim, packages;
  bool update = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--bridge" && i + 1 < argc) {
      bridge = argv[++i];
    } else if (a == "--sim" && i + 1 < argc) {
      sim = argv[++i];
    } else if (a == "--packages" && i + 1 < argc) {
      packages = argv[++i];
    } else if (a == "--update") {
      update = true;
    } else {
      files.push_back(a);
    }
  }
  if (bridge.empty() || sim.empty() || files.size() != 2) return usage();
  Transcript transcript;
  if (!load(files[0], transcript)) {
    std::cerr << "cannot read " << files[0] << "\n";
    return 2;
  }
  const std::string name = fs::path(files[0]).stem().string();
  const fs::path dir = fs::temp_directory_path() / ("transcript-" + name + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string tty = (dir / "tty").string();

  // The service starts without its adapter and the clients connect before it is plugged in, as in
  // the recording, so they see the plug-in too.
  std::vector<std::string> args{"-serial_port", tty, "-packages", packages};
  args.insert(args.end(), transcript.options.begin(), transcript.options.end());
  std::vector<std::string> got;
  std::string report;
  std::string service_out;
  {
    bridge::testing::ServiceProcess service(bridge, args, (dir / "service").string());
    std::map<std::uint64_t, std::unique_ptr<LineClient>> clients;
    std::uint64_t first = transcript.lines.empty() ? 0 : transcript.lines.front().connection;
    clients[first] = service.connect(kWait);
    for (const ClientLine& line : transcript.lines) {
      if (!clients[line.connection]) clients[line.connection] = service.connect(kWait);
    }
    if (!clients[first]) {
      std::cerr << "the service did not listen\n" << service.process().out() << service.process().err();
      return 1;
    }
    LineClient& primary = *clients[first];
    ChildProcess replay(sim, {"-replay", files[0], "-link", tty}, (dir / "replay").string());
    for (const ClientLine& line : transcript.lines) {
      collect(primary, got, line.messages_before, kWait);
      clients[line.connection]->send(line.text + "\n");
    }
    collect(primary, got, transcript.messages, kWait);
    (void)replay.waitForOutput("replay: end of transcript", kWait);
    collect(primary, got, transcript.messages + 1, kSettle);
    for (const std::string& line : splitLines(replay.out())) {
      if (line.starts_with("replay: ")) report += line + "\n";
    }
    service_out = service.process().out();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);

  std::string actual;
  for (const std::string& line : got) actual += normalised(line) + "\n";
  actual += report;
  if (update) {
    std::ofstream(files[1]) << actual;
    std::cout << "wrote " << files[1] << "\n";
    return 0;
  }
  const std::string expected = slurp(files[1]);
  if (actual == expected) {
    std::cout << name << ": " << got.size() << " messages as expected\n";
    return 0;
  }
  const auto want = splitLines(expected);
  const auto have = splitLines(actual);
  std::size_t i = 0;
  while (i < want.size() && i < have.size() && want[i] == have[i]) ++i;
  std::cout << name << ": differs from " << files[1] << " at line " << i + 1 << "\n"
            << "  expected: " << (i < want.size() ? want[i] : "(end)") << "\n"
            << "  got:      " << (i < have.size() ? have[i] : "(end)") << "\n"
            << "--- got (whole) ---\n" << actual << "--- service output ---\n" << service_out;
  return 1;
}
