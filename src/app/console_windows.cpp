// The console on Windows.
#include <windows.h>

#include <cstdlib>

#include "app/console.h"

namespace bridge::app {

namespace {

// Runs on a thread the system starts for the event. Ending here, like a signal's default action
// on Linux, leaves the adapter and the clients to notice the closed port and sockets; returning
// instead would let the default handler call ExitProcess, which runs static destructors while
// tasks still use them.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      std::_Exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
    default:
      return FALSE;
  }
}

}  // namespace

void PrepareConsole() {
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  // A click in a QuickEdit console starts a selection, and until it ends every write to the
  // console waits, which would stop whichever task is logging. Without a console (output to a
  // file or pipe, or run as a service) GetConsoleMode fails and nothing changes.
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode)) {
    ::SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE)) | ENABLE_EXTENDED_FLAGS);
  }
}

}  // namespace bridge::app
