// The few things the command-line client needs from the operating system, kept behind one seam:
// terminal_posix.cpp and terminal_windows.cpp answer the questions about terminals.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace bridge::cli {

// True when the stream is an interactive terminal (not a pipe or a file).
bool IsTerminal(std::FILE* stream);

// The width of the terminal behind the stream in character cells; nothing when it is not a
// terminal or does not say.
std::optional<int> TerminalColumns(std::FILE* stream);

// The value of an environment variable, if it is set.
std::optional<std::string> Environment(const char* name);

// Ctrl+C handling. While the client waits for the service a Ctrl+C only raises a flag, so the
// command can clean up (stop discovery) before it exits; while it blocks on the keyboard
// (ExitOnInterrupt) a Ctrl+C ends the process at once, as the user expects.
void InstallInterruptHandler();
bool InterruptRequested();

class ExitOnInterrupt {
 public:
  ExitOnInterrupt();
  ~ExitOnInterrupt();
  ExitOnInterrupt(const ExitOnInterrupt&) = delete;
  ExitOnInterrupt& operator=(const ExitOnInterrupt&) = delete;
};

}  // namespace bridge::cli
