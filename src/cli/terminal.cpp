// The terminal client's portable parts: environment and Ctrl+C. Whether a stream is a terminal and
// how wide it is are asked of each platform in terminal_posix.cpp and terminal_windows.cpp.
#include "cli/terminal.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace bridge::cli {
namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool> exit_at_once{false};

extern "C" void OnInterrupt(int) {
  if (exit_at_once.load()) std::_Exit(130);
  interrupted.store(true);
}

}  // namespace

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void InstallInterruptHandler() { std::signal(SIGINT, OnInterrupt); }

bool InterruptRequested() { return interrupted.load(); }

ExitOnInterrupt::ExitOnInterrupt() {
  exit_at_once.store(true);
  if (interrupted.load()) std::_Exit(130);
}

ExitOnInterrupt::~ExitOnInterrupt() { exit_at_once.store(false); }

}  // namespace bridge::cli
