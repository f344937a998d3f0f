// tethrin-cli's console on POSIX: nothing to switch on.
#include "app/cli_console.h"

namespace bridge::app {

CliConsole PrepareCliConsole() { return {}; }

}  // namespace bridge::app
