// The terminal behind a stream on Linux and other POSIX systems.
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/terminal.h"

namespace bridge::cli {

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

std::optional<int> TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
}

}  // namespace bridge::cli
