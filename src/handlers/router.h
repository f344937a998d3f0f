// Router: the one table of client commands, from each upper-case name to its handler, and the
// services every handler is given (CommandServices), the one seam between the commands and the
// rest of the service.
#pragma once

#include <optional>
#include <string_view>

#include "base/asio.h"

#include "config/configuration.h"
#include "handlers/command.h"
#include "handlers/connection_commands.h"
#include "handlers/get_diagnostics.h"
#include "handlers/scan_context.h"
#include "packagestore/package_store.h"
#include "utils/response.h"

namespace bridge::usbserial {
class SerialLink;
}

namespace bridge::handlers {

// What the commands use of the running service. Everything must outlive the router.
struct CommandServices {
  usbserial::SerialLink& link;
  // The package store and the peripherals as scanning and calibration see them.
  ScanContext& scans;
  const config::Configuration& config;
  const packagestore::PackageStore& store;
  const DiagnosticsFacts& facts;
  const DiagnosticsSources& sources;
  // Ends the process (SHUTDOWN).
  ExitFunction exit;
  // GETCONFIGURATION's table, made at its first request (clients are served only once the
  // packages are loaded, and neither they nor the settings change afterwards).
  utils::ConfigurationPayload configuration = {};
};

// A command handler that waits (for the tethrin): a coroutine on the I/O thread that writes its
// own reply (or none).
using CommandHandler = asio::awaitable<void> (*)(const Command&, utils::SocketResponse&, CommandServices&);
// A command handler that never waits (it answers from what the service holds): a plain function,
// so such a command costs no coroutine of its own.
using ImmediateHandler = void (*)(const Command&, utils::SocketResponse&, CommandServices&);

class Router {
 public:
  explicit Router(CommandServices& services) : services_(services) {}

  // Whether `name` is a command, matched without regard to letter case (as the upper-cased name
  // would be).
  static bool Knows(std::string_view name);

  // Runs the command; its handler writes its own reply, and an unknown name is answered with
  // "ek-unknown-command" and no payload. A command that waits comes back as the coroutine to
  // await; one that answered at once (an unknown one too) is done when this returns.
  std::optional<asio::awaitable<void>> Execute(const Command& command, utils::SocketResponse& response) const;

 private:
  CommandServices& services_;
};

}  // namespace bridge::handlers
