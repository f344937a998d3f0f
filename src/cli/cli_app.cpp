#include "cli/cli_app.h"

#include <cmath>
#include <ostream>

#include <CLI/CLI.hpp>

namespace bridge::cli {

int RunCli(const std::vector<std::string>& args, Console console, const TerminalFacts& terminal,
           std::function<bool()> interrupted) {
  CLI::App app{"Talks to a running tethrin-bridge service: lists, connects, scans and calibrates peripherals.",
               "tethrin-cli"};
  // Options of the whole tool may also follow the subcommand: `tethrin-cli scan SERIAL --json`.
  app.fallthrough();
  app.require_subcommand(1);

  std::string host = "localhost";
  int port = 9100;
  double timeout_seconds = 15;
  bool json = false;
  bool no_color = false;
  app.add_option("--host", host, "Host of the service")->capture_default_str();
  app.add_option("--port", port, "TCP port of the service")->check(CLI::Range(1, 65535))->capture_default_str();
  app.add_option("--timeout", timeout_seconds, "Seconds to wait for each answer")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_flag("--json", json, "Print the service's own lines (one JSON object each) instead of text");
  app.add_flag("--no-color", no_color, "No colours, even on a terminal");

  auto* info = app.add_subcommand("info", "Show the service's configuration and the adapter's state");

  double discover_seconds = 5;
  auto* discover = app.add_subcommand("discover", "Look for peripherals for a while and list each once");
  discover->add_option("--seconds", discover_seconds, "How long to look")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();

  std::string serial;
  auto* connect = app.add_subcommand("connect", "Connect a peripheral and wait until it is ready");
  connect->add_option("serial", serial, "The peripheral's serial")->required();
  auto* disconnect = app.add_subcommand("disconnect", "Disconnect a peripheral");
  disconnect->add_option("serial", serial, "The peripheral's serial")->required();

  std::string illuminant = "d50";
  std::string observer = "2";
  std::string svg_path;
  auto* scan = app.add_subcommand("scan", "Scan with a connected lumeno and show the colour and its spectrum");
  scan->add_option("serial", serial, "The lumeno's serial")->required();
  scan->add_option("--illuminant", illuminant, "Illuminant of the Lab value")
      ->check(CLI::IsMember({"a", "b", "c", "f2", "f7", "f11", "d50", "d65"}, CLI::ignore_case))
      ->capture_default_str();
  scan->add_option("--observer", observer, "Standard observer in degrees")
      ->check(CLI::IsMember({"2", "10"}))
      ->capture_default_str();
  scan->add_option("--svg", svg_path, "Also write the swatch and spectrum to this SVG file");

  auto* calibrate = app.add_subcommand("calibrate", "Calibrate a lumeno on its white, green and blue tiles");
  calibrate->add_option("serial", serial, "The lumeno's serial")->required();

  auto* watch = app.add_subcommand("watch", "Print every message of the service as it arrives");

  std::vector<char*> argv;
  std::vector<std::string> storage(args);
  for (auto& arg : storage) argv.push_back(arg.data());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error, console.out, console.err);
    return status == 0 ? kExitOk : kExitUsage;
  }

  Settings settings;
  settings.timeout = std::chrono::milliseconds(static_cast<long long>(std::llround(timeout_seconds * 1000.0)));
  settings.json = json;
  settings.color = ChooseColorMode(terminal.out_is_terminal, no_color, terminal.colorterm);
  settings.spinner = terminal.err_is_terminal;

  try {
    ProtocolClient client(host, static_cast<std::uint16_t>(port), settings.timeout);
    Session session(client, settings, console, std::move(interrupted));
    if (*info) return RunInfo(session);
    if (*discover) {
      return RunDiscover(session,
                         std::chrono::milliseconds(static_cast<long long>(std::llround(discover_seconds * 1000.0))));
    }
    if (*connect) return RunConnect(session, serial);
    if (*disconnect) return RunDisconnect(session, serial);
    if (*scan) return RunScan(session, serial, illuminant, observer, svg_path);
    if (*calibrate) return RunCalibrate(session, serial);
    if (*watch) return RunWatch(session);
  } catch (const ServiceUnreachable& error) {
    console.err << "The tethrin-bridge service is not reachable at " << host << ':' << port << " (" << error.what()
                << ").\nIs it running? Start it with `scripts/run.sh -simulate` to try the simulator.\n";
    return kExitUnreachable;
  } catch (const std::exception& error) {
    // A reply of an unexpected shape, for example from a different version of the service.
    console.err << "Unexpected: " << error.what() << '\n';
    return kExitErrorReply;
  }
  return kExitUsage;
}

}  // namespace bridge::cli
