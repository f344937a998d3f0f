// ParseFlags: the service's command-line options read into a Configuration.
#pragma once

#include <iosfwd>

#include "config/configuration.h"

namespace bridge::config {

// What start-up does after reading the command line.
struct FlagsOutcome {
  bool exit = false;  // true: end the process now with `status`
  int status = 0;
  bool version = false;  // -version: print the version and end with status 0
};

// Defines the options ("address", "allowed_origins", "command_timeout_ms", "keep_alive",
// "log_file", "log_max_mb", "max_clients", "packages", "port", "profile", "serial_port",
// "service", "simulate", "simulate_sensor", "verbose", "web_port"), each defaulting to the
// record's current value
// except the switches "keep_alive" and "profile", which default to false, and parses argv[1..].
// On success the values are stored in `config` and the outcome says continue. A bad command
// line (a -command_timeout_ms outside 1..3600000, a -log_max_mb outside 1..4096, a -web_port
// outside 0..65535 or equal to -port, a -max_clients outside 1..100000 and a -service other than
// install, uninstall or run included), -h or -help writes the error line (if any) and the usage listing, headed by argv[0], to
// `err`, leaves `config` untouched and asks for exit status 2.
// A lone -version (or --version) asks the caller to print the version and end with status 0
// (outcome.version and exit); it is not part of the usage listing.
// Called once on the starting thread, before any other task exists.
FlagsOutcome ParseFlags(Configuration& config, int argc, char** argv, std::ostream& err);

}  // namespace bridge::config
