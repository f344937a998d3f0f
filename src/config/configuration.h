// The process-wide Configuration record, its listen address and its GETCONFIGURATION form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/json_writer.h"

namespace bridge::config {

// One record for the whole process: filled with these defaults, then from the command line
// (ParseFlags), and read-only once the monitor and the server have started.
struct Configuration {
  bool Verbose = false;
  bool IsProcessorLogging = false;  // byte-level serial trace; no option sets it
  std::int64_t Port = 9100;
  std::string BindAddr = "localhost";
  std::string Version = "0.3.5";
  bool IsKeepAliveEnabled = false;

  // Settings of ours beyond the ones clients see through GETCONFIGURATION.
  std::string SerialPort;              // a fixed tethrin path; empty means search the USB ports
  std::string PackagesDir;             // empty: the store beside the executable, decided at start-up
  std::int64_t CommandTimeoutMs = 10000;
  bool Profile = false;
  bool Simulate = false;
  // The web face's port (the dashboard, WebSocket clients), on the line port's host; 0 turns the
  // web face off.
  std::int64_t WebPort = 9101;
  // Connections open at once over both ports.
  std::int64_t MaxClients = 256;
  // Web page origins admitted to the web face besides its own, exactly as browsers send them
  // ("https://qc.example.com", "http://127.0.0.2:8765").
  std::vector<std::string> AllowedOrigins;
  std::string LogFile;                 // empty: diagnostics on standard output
  std::int64_t LogMaxMb = 10;          // the log file's size at which it is rotated
  // "install" or "uninstall" (the Windows service), "run" (how the service manager starts it), or
  // empty for a process started from a console.
  std::string ServiceAction;
  std::string SimulateSensor;          // the simulated lumeno's sensor settings; empty: its defaults
  std::string RecordFile;              // -record: the adapter and client transcript; empty: none

  friend bool operator==(const Configuration&, const Configuration&) = default;
};

// BindAddr and Port joined by one colon ("localhost:9100"). An IPv6 literal is joined as it
// stands, without brackets.
std::string BindAddress(const Configuration& config);
// BindAddr and WebPort joined the same way ("localhost:9101").
std::string WebBindAddress(const Configuration& config);

// Writes the table GETCONFIGURATION reports, its keys in byte order as clients have always seen
// them: "address", "keep_alive", "port" (a floating value), "serials" (the loaded packages'
// serials, a list even when empty), "verbose" and "version", and nothing else.
void WriteConfigurationTable(const Configuration& config, std::span<const std::string> serials,
                             json::Writer& w);

}  // namespace bridge::config
