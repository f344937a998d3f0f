// Command reassembly.
#include "sim/command_assembler.h"

namespace bridge::sim {

std::vector<std::string> CommandAssembler::push(std::string_view bytes) {
  std::vector<std::string> done;
  for (char c : bytes) {
    if ((c == '\r' || c == '\n') && pending_.empty()) continue;
    if (c == '$' && (pending_.empty() || pending_ == "$")) {
      pending_ = "$";  // a leading "$": the command's text starts after it
      continue;
    }
    pending_.push_back(c);
    if (c == '$') {
      done.push_back(std::move(pending_));
      pending_.clear();
    } else if (pending_.size() > kMaxCommand) {
      done.push_back(std::move(pending_));  // handed on unterminated: answered as unrecognised
      pending_.clear();
    }
  }
  return done;
}

}  // namespace bridge::sim
