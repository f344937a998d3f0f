// Reassembles the service's commands from the bytes of any number of reads. A command is plain
// ASCII ending in "$", with or without a leading "$", and nothing around it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bridge::sim {

class CommandAssembler {
 public:
  // A command that never ends is cut off here, so a babbling host cannot grow the buffer; the
  // longest real command (a calibration write) is a few hundred bytes.
  static constexpr std::size_t kMaxCommand = 16 * 1024;

  // Appends bytes and returns every command completed by them, each exactly as received
  // (leading "$" included when present, final "$" included). CR and LF between commands are
  // dropped; a "$" with nothing before it opens the next command.
  std::vector<std::string> push(std::string_view bytes);
  // Forgets a half-received command (the USB side went away).
  void reset() { pending_.clear(); }
  bool idle() const { return pending_.empty(); }

 private:
  std::string pending_;
};

}  // namespace bridge::sim
