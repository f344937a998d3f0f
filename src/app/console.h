// The process's console: what Ctrl+C and its kin do, and that diagnostics never wait on it.
#pragma once

namespace bridge::app {

// Called once at start-up (console_posix.cpp, console_windows.cpp). POSIX: nothing; SIGINT and
// SIGTERM end the process by default. Windows: Ctrl+C, Ctrl+Break, closing the console, logoff
// and shutdown end the process at once the same way, without running static destructors under
// tasks that still run; and the console's QuickEdit selection, which suspends every write to the
// console while text is selected, is turned off (the queued log already keeps the service from
// waiting on a stalled console; this keeps its lines from being dropped by a stray click).
void PrepareConsole();

}  // namespace bridge::app
