// tethrin-cli: the terminal client of the service. Everything but the process facts lives in the
// bridge_cli library.
#include <iostream>

#include "app/cli_console.h"
#include "cli/cli_app.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
  using namespace bridge::cli;
  const bridge::app::CliConsole console = bridge::app::PrepareCliConsole();
  InstallInterruptHandler();
  const auto no_color = Environment("NO_COLOR");
  const TerminalFacts terminal{IsTerminal(stdout) && console.out_escapes,
                               IsTerminal(stderr) && console.err_escapes, Environment("COLORTERM"),
                               no_color.has_value() && !no_color->empty(), TerminalColumns(stdout),
                               Environment("TETHRIN_PORT")};
  const std::vector<std::string> args(argv, argv + argc);
  return RunCli(args, Console{std::cout, std::cerr, std::cin}, terminal, [] { return InterruptRequested(); });
}
