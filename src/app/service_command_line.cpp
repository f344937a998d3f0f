// The service's saved command line.
#include "app/service_command_line.h"

namespace bridge::app {

namespace {

// An empty path stays empty and an absolute one comes back as written. Anything else is joined to
// `cwd` and normalised purely as text, so the file need not exist: logs/../a.log under C:\bridge
// gives C:\bridge\a.log.
std::string absolute(const std::string& path, const std::filesystem::path& cwd) {
  const std::filesystem::path p(path);
  if (p.empty() || p.is_absolute()) return path;
  return (cwd / p).lexically_normal().string();
}

}  // namespace

std::vector<std::string> ServiceArguments(const config::Configuration& config,
                                          const std::filesystem::path& cwd) {
  // A default-constructed record is the baseline: an option equal to it is left out, so the
  // service takes that value from the program's own defaults at each start.
  const config::Configuration defaults;
  std::vector<std::string> args{"-service", "run"};
  auto text = [&args](const char* name, const std::string& value) {
    args.push_back(std::string("-") + name);
    args.push_back(value);
  };
  if (config.BindAddr != defaults.BindAddr) text("address", config.BindAddr);
  if (config.Port != defaults.Port) text("port", std::to_string(config.Port));
  if (config.WebPort != defaults.WebPort) text("web_port", std::to_string(config.WebPort));
  if (config.MaxClients != defaults.MaxClients) text("max_clients", std::to_string(config.MaxClients));
  if (!config.SerialPort.empty()) text("serial_port", config.SerialPort);
  if (!config.PackagesDir.empty()) text("packages", absolute(config.PackagesDir, cwd));
  if (config.CommandTimeoutMs != defaults.CommandTimeoutMs) {
    text("command_timeout_ms", std::to_string(config.CommandTimeoutMs));
  }
  if (!config.LogFile.empty()) text("log_file", absolute(config.LogFile, cwd));
  if (config.LogMaxMb != defaults.LogMaxMb) text("log_max_mb", std::to_string(config.LogMaxMb));
  if (!config.RecordFile.empty()) text("record", absolute(config.RecordFile, cwd));
  if (!config.AllowedOrigins.empty()) {
    std::string origins;
    // The separator depends on what is already collected, so the first origin gets none: a and b
    // become a,b.
    for (const auto& origin : config.AllowedOrigins) origins += (origins.empty() ? "" : ",") + origin;
    text("allowed_origins", origins);
  }
  if (config.IsKeepAliveEnabled) args.emplace_back("-keep_alive");
  if (config.Verbose) args.emplace_back("-verbose");
  if (config.Profile) args.emplace_back("-profile");
  if (config.Simulate) args.emplace_back("-simulate");
  if (!config.SimulateSensor.empty()) text("simulate_sensor", config.SimulateSensor);
  return args;
}

// The C runtime's rules: backslashes are literal unless they precede a quote, where each pair
// becomes one; a quote inside is written as \".
std::string QuoteWindowsArgument(const std::string& arg) {
  // An empty argument must still be quoted, or it would vanish from the line and shift the ones
  // after it. Backslashes alone need no quoting.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  // Backslashes are held back as a count, because how many to write depends on the character that
  // ends their run.
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubling keeps the n held backslashes and the extra one escapes the quote: one backslash
      // before a quote becomes three.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  // The program path is always quoted: an unquoted path with spaces would let the service
  // manager start C:\Program.exe instead.
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args) line += " " + QuoteWindowsArgument(arg);
  return line;
}

// Only builds the path; no folder is created here.
std::filesystem::path DefaultServiceLogFile(const std::filesystem::path& exe_dir) {
  return exe_dir / "logs" / "tethrin-bridge.log";
}

}  // namespace bridge::app
