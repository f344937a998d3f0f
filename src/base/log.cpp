// Line-at-a-time diagnostics output.
#include "base/log.h"

#include <ostream>

namespace bridge::base {

Log::Log(std::ostream& out, bool verbose, bool processor_logging)
    : out_(out), verbose_(verbose), processor_logging_(processor_logging) {}

void Log::line(std::string_view text) {
  std::lock_guard lock(mu_);
  out_ << text;
  if (text.empty() || text.back() != '\n') out_ << '\n';
  out_.flush();
}

}  // namespace bridge::base
