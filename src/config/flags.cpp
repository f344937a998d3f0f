// The service's option table and the step that stores parsed options into the Configuration.
#include "config/flags.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/flag_set.h"

namespace bridge::config {
namespace {

// Exit status for any command line we refuse, help included.
constexpr int kUsageStatus = 2;

// One millisecond up to one hour.
constexpr std::int64_t kMinCommandTimeoutMs = 1;
constexpr std::int64_t kMaxCommandTimeoutMs = 3'600'000;

constexpr std::int64_t kMinLogMaxMb = 1;
constexpr std::int64_t kMaxLogMaxMb = 4096;

constexpr std::int64_t kMaxPort = 65535;
// At least one connection; at most what a process could ever hold descriptors for.
constexpr std::int64_t kMaxClients = 100000;

// "run" is what the service manager passes; users type the other two.
bool knownServiceAction(std::string_view action) {
  return action.empty() || action == "install" || action == "uninstall" || action == "run";
}

// The -allowed_origins text: comma-separated origins, blanks around entries ignored.
std::vector<std::string> splitOrigins(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (!entry.empty()) out.emplace_back(entry);
  }
  return out;
}

// Why an -allowed_origins entry can never match what a browser sends, or would admit every page
// ("null" is the origin of any sandboxed frame or local file); empty when it is a proper origin.
std::string originProblem(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return "an origin is http:// or https:// and a host";
  }
  if (rest.empty()) return "an origin names a host";
  for (char c : rest) {
    if (c == '/' || c == '?' || c == '#') return "an origin has no path (no trailing slash)";
    if (c >= 'A' && c <= 'Z') return "browsers send origins in lower case";
    if (static_cast<unsigned char>(c) <= 0x20 || c == '*') return "an origin is one exact host";
  }
  return "";
}

void defineOptions(FlagSet& flags, Configuration& parsed, std::string& origins) {
  flags.stringVar(&origins, "allowed_origins",
                  "web page `ORIGINS` (comma-separated, exact) that may use the WebSocket face");
  flags.boolVar(&parsed.Profile, "profile", "enables profiler");
  flags.boolVar(&parsed.IsKeepAliveEnabled, "keep_alive",
                "enables bluetooth keep alive. (recommended)");
  flags.int64Var(&parsed.Port, "port", "Specifies a port to use for socket communication");
  flags.int64Var(&parsed.WebPort, "web_port",
                 "port of the web face (the dashboard and WebSocket clients); 0 turns it off", 0, kMaxPort);
  flags.int64Var(&parsed.MaxClients, "max_clients",
                 "most connections open at once, over both ports", 1, kMaxClients);
  flags.stringVar(&parsed.BindAddr, "address",
                  "Specifies a address to use for socket communication");
  flags.boolVar(&parsed.Verbose, "verbose", "enables verbose logging");
  flags.stringVar(&parsed.SerialPort, "serial_port",
                  "use `PATH|COMn` as the tethrin instead of searching USB ports");
  flags.stringVar(&parsed.PackagesDir, "packages", "device package store location");
  // The bound is added to clock readings in milliseconds: 0 would time every command out before
  // the adapter could answer, and a huge value would overflow the deadline.
  flags.int64Var(&parsed.CommandTimeoutMs, "command_timeout_ms",
                 "bound in milliseconds on waiting for an adapter reply", kMinCommandTimeoutMs,
                 kMaxCommandTimeoutMs);
  flags.boolVar(&parsed.Simulate, "simulate", "run against the built-in tethrin simulator");
  flags.stringVar(&parsed.LogFile, "log_file",
                  "write the diagnostics to the file `PATH` instead of standard output");
  flags.int64Var(&parsed.LogMaxMb, "log_max_mb",
                 "size in MiB at which the log file is rotated (a few older files are kept)",
                 kMinLogMaxMb, kMaxLogMaxMb);
  flags.stringVar(&parsed.RecordFile, "record",
                  "record every adapter byte and client line to the transcript `FILE` (rotated like "
                  "the log file)");
  flags.stringVar(&parsed.ServiceAction, "service",
                  "`install|uninstall` the Windows service, started with the other options given");
  flags.stringVar(&parsed.SimulateSensor, "simulate_sensor",
                  "the -simulate lumeno's sensor as `TEXT`: key=value items (noise, seed, drift, "
                  "drift-time, ageing) or off");
}


}  // namespace

FlagsOutcome ParseFlags(Configuration& config, int argc, char** argv, std::ostream& err) {
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  // The switches start off whatever the record held; every other option starts at its current
  // value. Parsing works on a copy so a refused command line changes nothing.
  Configuration parsed = config;
  parsed.IsKeepAliveEnabled = false;
  parsed.Profile = false;
  // -version stands alone and stays out of the option table, whose usage listing is fixed.
  if (args.size() == 1 && (args[0] == "-version" || args[0] == "--version")) {
    return FlagsOutcome{true, 0, true};
  }
  FlagSet flags(program);
  std::string origins;
  for (const auto& origin : parsed.AllowedOrigins) origins += (origins.empty() ? "" : ",") + origin;
  defineOptions(flags, parsed, origins);
  if (flags.parse(args, err)) return FlagsOutcome{true, kUsageStatus};
  parsed.AllowedOrigins = splitOrigins(origins);
  for (const auto& origin : parsed.AllowedOrigins) {
    if (const std::string problem = originProblem(origin); !problem.empty()) {
      err << "invalid value \"" << origin << "\" for flag -allowed_origins: " << problem << "\n";
      flags.usage(err);
      return FlagsOutcome{true, kUsageStatus};
    }
  }
  // Both faces on one port cannot work: line clients may listen without speaking, and browsers
  // open silent connections ahead of use, so a silent connection could be either.
  if (parsed.WebPort != 0 && parsed.WebPort == parsed.Port) {
    err << "invalid value \"" << parsed.WebPort << "\" for flag -web_port: the web face needs a port of its own, "
        << "not -port's\n";
    flags.usage(err);
    return FlagsOutcome{true, kUsageStatus};
  }
  if (!knownServiceAction(parsed.ServiceAction)) {
    err << "invalid value \"" << parsed.ServiceAction << "\" for flag -service: want install or uninstall\n";
    flags.usage(err);
    return FlagsOutcome{true, kUsageStatus};
  }
  // The sensor belongs to the simulated lumeno: without -simulate the option would be ignored, and
  // a user who typed it believes the real instrument is being tuned.
  if (!parsed.SimulateSensor.empty() && !parsed.Simulate) {
    err << "flag -simulate_sensor needs -simulate: it tunes the simulated lumeno's sensor\n";
    flags.usage(err);
    return FlagsOutcome{true, kUsageStatus};
  }
  config = parsed;  // parsed started as a copy of config: it is config with the options applied
  return FlagsOutcome{};
}

}  // namespace bridge::config
