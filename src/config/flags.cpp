// The service's option table and the step that stores parsed options into the Configuration.
#include "config/flags.h"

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

void defineOptions(FlagSet& flags, Configuration& parsed) {
  flags.boolVar(&parsed.Profile, "profile", "enables profiler");
  flags.boolVar(&parsed.IsKeepAliveEnabled, "keep_alive",
                "enables bluetooth keep alive. (recommended)");
  flags.int64Var(&parsed.Port, "port", "Specifies a port to use for socket communication");
  flags.stringVar(&parsed.BindAddr, "address",
                  "Specifies a address to use for socket communication");
  flags.boolVar(&parsed.Verbose, "verbose", "enables verbose logging");
  flags.stringVar(&parsed.SerialPort, "serial_port",
                  "use `PATH` as the tethrin instead of searching USB ports");
  flags.stringVar(&parsed.PackagesDir, "packages", "device package store location");
  // The bound is added to clock readings in milliseconds: 0 would time every command out before
  // the adapter could answer, and a huge value would overflow the deadline.
  flags.int64Var(&parsed.CommandTimeoutMs, "command_timeout_ms",
                 "bound in milliseconds on waiting for an adapter reply", kMinCommandTimeoutMs,
                 kMaxCommandTimeoutMs);
  flags.boolVar(&parsed.Simulate, "simulate", "run against the built-in tethrin simulator");
  flags.stringVar(&parsed.SimulateSensor, "simulate_sensor",
                  "the -simulate lumeno's sensor as `TEXT`: key=value items (noise, seed, drift, "
                  "drift-time, ageing) or off");
}

void store(Configuration& config, const Configuration& parsed) {
  config.IsKeepAliveEnabled = parsed.IsKeepAliveEnabled;
  config.Port = parsed.Port;
  config.BindAddr = parsed.BindAddr;
  config.Verbose = parsed.Verbose;
  config.SerialPort = parsed.SerialPort;
  config.PackagesDir = parsed.PackagesDir;
  config.CommandTimeoutMs = parsed.CommandTimeoutMs;
  config.Profile = parsed.Profile;
  config.Simulate = parsed.Simulate;
  config.SimulateSensor = parsed.SimulateSensor;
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
  defineOptions(flags, parsed);
  if (flags.parse(args, err)) return FlagsOutcome{true, kUsageStatus};
  store(config, parsed);
  return FlagsOutcome{};
}

}  // namespace bridge::config
