// tethrin-cli's command line: options, subcommands and exit statuses, independent of the real
// process so tests can run it with their own streams.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace bridge::cli {

// What the process knows about where its output goes, and what its environment asks for.
struct TerminalFacts {
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  std::optional<std::string> colorterm;  // $COLORTERM
  bool no_color_env = false;             // $NO_COLOR set and not empty
  std::optional<int> columns;            // the output terminal's width
  std::optional<std::string> port_env;   // $TETHRIN_PORT: the service's port when --port is not given
};

// Parses `args` (args[0] is the program name) and runs the chosen subcommand.
int RunCli(const std::vector<std::string>& args, Console console, const TerminalFacts& terminal,
           std::function<bool()> interrupted = [] { return false; });

}  // namespace bridge::cli
