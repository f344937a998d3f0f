// tethrin-cli's console on Windows.
#include <windows.h>

#include "app/cli_console.h"

namespace bridge::app {

namespace {

// True when the handle is not a console (a pipe or a file takes the bytes as they are) or when
// the console accepted virtual-terminal processing.
bool enableEscapes(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !::GetConsoleMode(handle, &mode)) {
    return true;
  }
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

CliConsole PrepareCliConsole() {
  // The client writes UTF-8; the console's own code page would show the plot's blocks as
  // mojibake.
  ::SetConsoleOutputCP(CP_UTF8);
  return CliConsole{enableEscapes(STD_OUTPUT_HANDLE), enableEscapes(STD_ERROR_HANDLE)};
}

}  // namespace bridge::app
