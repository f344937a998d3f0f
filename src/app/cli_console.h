// tethrin-cli's console: what it must switch on before it writes colours and the plot.
#pragma once

namespace bridge::app {

struct CliConsole {
  // Escape sequences on standard output (or standard error) are shown as colours and cursor moves
  // rather than printed as text.
  bool out_escapes = true;
  bool err_escapes = true;
};

// Called once at start-up (cli_console_posix.cpp, cli_console_windows.cpp). POSIX terminals
// understand the sequences and UTF-8 already. Windows: the console is switched to UTF-8 output
// (the plot's block characters) and to virtual-terminal processing; a console too old for that
// reports false, and the client then writes no colours and no spinner there.
CliConsole PrepareCliConsole();

}  // namespace bridge::app
