#include "cli/terminal.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace bridge::cli {
namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool> exit_at_once{false};

extern "C" void OnInterrupt(int) {
  if (exit_at_once.load()) std::_Exit(130);
  interrupted.store(true);
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

std::optional<int> TerminalColumns(std::FILE* stream) {
#ifdef _WIN32
  (void)stream;
  return std::nullopt;
#else
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
#endif
}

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
