// The diagnostics facility: whole lines on an output stream (stdout in the service) under one
// lock, so lines from concurrent tasks never interleave. No time stamps.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <iosfwd>
#include <mutex>
#include <string_view>

namespace bridge::base {

class Log {
 public:
  // `out` must outlive the Log; the service passes std::cout.
  explicit Log(std::ostream& out, bool verbose = false, bool processor_logging = false);
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  bool verbose() const { return verbose_.load(std::memory_order_relaxed); }
  bool processorLogging() const { return processor_logging_.load(std::memory_order_relaxed); }
  void setVerbose(bool on) { verbose_.store(on, std::memory_order_relaxed); }
  void setProcessorLogging(bool on) { processor_logging_.store(on, std::memory_order_relaxed); }

  // Writes one line (a newline is added unless the text already ends in one).
  void line(std::string_view text);

  template <class... Args>
  void always(fmt::format_string<Args...> f, Args&&... args) {
    line(fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void verboseLine(fmt::format_string<Args...> f, Args&&... args) {
    if (verbose()) line(fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void processor(fmt::format_string<Args...> f, Args&&... args) {
    if (processorLogging()) line(fmt::format(f, std::forward<Args>(args)...));
  }

 private:
  std::ostream& out_;
  std::atomic<bool> verbose_;
  std::atomic<bool> processor_logging_;
  std::mutex mu_;  // guards out_
};

// Go's %v of a list of texts: the elements between square brackets, separated by single spaces.
template <class Range>
std::string goList(const Range& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}

}  // namespace bridge::base
