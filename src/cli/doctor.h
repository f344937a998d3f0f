// tethrin-cli doctor: one report a user can send to support. It asks the service for its
// diagnostics (GETDIAGNOSTICS) and prints them for people, checks in order what a scan needs (the
// service, the tethrin and its firmware, a connected lumeno with its package) and ends with the
// first thing to fix. With a bundle folder it also writes the report, the diagnostics, the log and
// the last transcript there.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands.h"

namespace bridge::cli {

// The first thing missing for a scan, from the diagnostics; nothing when all is in place.
std::optional<std::string> FirstThingToFix(const nlohmann::json& diagnostics);

// Exit status: 0 when a scan could be taken now, 1 with the first thing to fix, 3 when the
// service cannot be reached.
int RunDoctor(const std::string& host, std::uint16_t port, const Settings& settings, Console console,
              const std::string& bundle_dir);

}  // namespace bridge::cli
