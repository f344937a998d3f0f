// The command line saved for the Windows service: only the options that differ from their
// defaults, paths made absolute, and quoting that the C runtime reads back unchanged.
#include "app/service_command_line.h"

#include <gtest/gtest.h>

namespace bridge::app {
namespace {

namespace fs = std::filesystem;

TEST(ServiceArguments, CarryTheGivenOptionsBehindServiceRun) {
  const fs::path cwd = fs::current_path();  // absolute on every platform (a drive on Windows)
  config::Configuration plain;
  EXPECT_EQ(ServiceArguments(plain, cwd), (std::vector<std::string>{"-service", "run"}));

  config::Configuration all;
  all.ServiceAction = "install";  // never repeated: the service would install itself again
  all.BindAddr = "0.0.0.0";
  all.Port = 9200;
  all.WebPort = 9201;
  all.MaxClients = 64;
  all.SerialPort = "COM5";
  all.PackagesDir = "pkgs";
  all.CommandTimeoutMs = 250;
  all.LogFile = (cwd / "logs" / "b.log").string();  // absolute: kept as it is
  all.LogMaxMb = 2;
  all.AllowedOrigins = {"http://127.0.0.2:8765", "https://qc.example.com"};
  all.IsKeepAliveEnabled = true;
  all.Verbose = true;
  all.Profile = true;
  all.Simulate = true;
  all.SimulateSensor = "noise=0 seed=7";
  all.RecordFile = "field.log";
  EXPECT_EQ(ServiceArguments(all, cwd),
            (std::vector<std::string>{"-service", "run", "-address", "0.0.0.0", "-port", "9200",
                                      "-web_port", "9201", "-max_clients", "64",
                                      "-serial_port", "COM5", "-packages", (cwd / "pkgs").lexically_normal().string(),
                                      "-command_timeout_ms", "250", "-log_file", all.LogFile,
                                      "-log_max_mb", "2", "-record", (cwd / "field.log").lexically_normal().string(),
                                      "-allowed_origins", "http://127.0.0.2:8765,https://qc.example.com",
                                      "-keep_alive", "-verbose", "-profile",
                                      "-simulate", "-simulate_sensor", "noise=0 seed=7"}));
}

TEST(QuoteWindowsArgument, RoundTripsThroughTheRuntimeRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"COM5", "COM5"},
      {"", "\"\""},
      {"C:\\Program Files\\tethrin", "\"C:\\Program Files\\tethrin\""},
      // A trailing backslash inside quotes would escape the closing quote: it is doubled.
      {"C:\\my logs\\", "\"C:\\my logs\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\plain\\path", "C:\\plain\\path"},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(QuoteWindowsArgument(arg), quoted) << arg;
  EXPECT_EQ(WindowsCommandLine("C:\\Program Files\\b.exe", {"-service", "run", "-address", ""}),
            "\"C:\\Program Files\\b.exe\" -service run -address \"\"");
}

}  // namespace
}  // namespace bridge::app
