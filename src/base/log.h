// The diagnostics facility: whole lines on an output stream (stdout in the service), never
// interleaved. No time stamps.
//
// Direct mode writes and flushes each line under one lock on the caller's thread (tests read the
// stream right after logging). Queued mode is for the service: the io thread must never wait on
// stdout, so a line goes into a bounded queue that one writer thread empties; when the output
// stalls and the queue is full, further lines are dropped and counted, not waited for. The writer
// lets a burst gather for a moment before it writes, so a busy service wakes it about once per
// burst rather than once per line. Lines the output refuses (a full disk, a log folder that was
// deleted) are dropped and counted the same way, and once the output takes lines again the writer
// reports how many went missing in a warning line of their own.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

namespace bridge::base {

enum class LogMode { Direct, Queued };

// Where the lines end up: a stream (stdout) or a log file. Called by one thread at a time.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Writes whole lines and flushes them; false when the output refused them (they are lost).
  virtual bool write(std::string_view lines) = 0;
};

// A stream as a sink. A failed write clears the stream's error state so later lines get their
// chance (stdout that was full for a moment, a pipe that was slow).
class StreamSink : public LogSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  bool write(std::string_view lines) override;

 private:
  std::ostream& out_;
};

class Log {
 public:
  // Queued mode's bounds: lines waiting for the writer, and their bytes.
  static constexpr std::size_t kMaxQueuedLines = 10000;
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{4} << 20;

  // `out` must outlive the Log; the service passes std::cout.
  explicit Log(std::ostream& out, bool verbose = false, bool processor_logging = false,
               LogMode mode = LogMode::Direct);
  // `sink` must outlive the Log (the service's log file).
  explicit Log(LogSink& sink, bool verbose = false, bool processor_logging = false,
               LogMode mode = LogMode::Direct);
  // Queued mode: writes what is queued, then ends the writer.
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  bool verbose() const { return verbose_; }
  bool processorLogging() const { return processor_logging_.load(std::memory_order_relaxed); }
  void setProcessorLogging(bool on) { processor_logging_.store(on, std::memory_order_relaxed); }

  // Writes one line (a newline is added unless the text already ends in one). Queued mode: never
  // waits for the output; drops the line when the queue is full.
  void line(std::string_view text);

  // Waits until the lines logged so far are written and flushed, at most about two seconds (an
  // output that stalls longer does not hold up the process exit this precedes).
  void flush();

  // Lines dropped because the queue was full (Queued mode) or the output refused them.
  std::uint64_t droppedLines() const { return dropped_.load(std::memory_order_relaxed); }

  template <class... Args>
  void always(fmt::format_string<Args...> f, Args&&... args) {
    formatted(f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void verboseLine(fmt::format_string<Args...> f, Args&&... args) {
    if (verbose()) formatted(f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void processor(fmt::format_string<Args...> f, Args&&... args) {
    if (processorLogging()) formatted(f, std::forward<Args>(args)...);
  }

 private:
  // Formats on the stack: a line on the hot path costs no allocation of its own.
  template <class... Args>
  void formatted(fmt::format_string<Args...> f, Args&&... args) {
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), f, std::forward<Args>(args)...);
    line(std::string_view(text.data(), text.size()));
  }
  void writeQueued();
  // Writes a batch; counts its lines as dropped when the sink refuses them, and reports drops not
  // yet reported once the sink takes lines again.
  void writeBatch(std::string_view batch, std::size_t lines);
  // The writer's wait for a batch: false when stopping with nothing left to write.
  bool awaitBatch(std::string& batch, std::size_t& lines);

  StreamSink stream_sink_;  // used when the Log was made with a stream
  LogSink& sink_;
  const bool verbose_;  // fixed at start-up
  std::atomic<bool> processor_logging_;
  const LogMode mode_;
  std::atomic<std::uint64_t> dropped_{0};
  std::uint64_t reported_drops_ = 0;  // of dropped_, how many a warning line has reported
  // Direct mode: guards sink_ (not annotated, since in queued mode sink_ belongs to the writer).
  // Queued mode: guards the members below.
  Mutex mu_;
  CondVar wake_writer_;
  CondVar written_;
  std::string queue_ GUARDED_BY(mu_);   // whole lines, newline-terminated, waiting for the writer
  std::size_t queued_lines_ GUARDED_BY(mu_) = 0;
  int flush_waiters_ GUARDED_BY(mu_) = 0;  // flush() calls waiting: the writer writes at once
  std::uint64_t queued_total_ GUARDED_BY(mu_) = 0;   // lines ever queued
  std::uint64_t written_total_ GUARDED_BY(mu_) = 0;  // lines ever written and flushed
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread writer_;  // Queued mode only; started last, once the members above exist
};

// Go's %v of a list of texts: the elements between square brackets, separated by single spaces.
template <class Range>
std::string goList(const Range& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}

}  // namespace bridge::base
