// Line-at-a-time diagnostics output, direct or through the writer thread.
#include "base/log.h"

#include <chrono>
#include <iostream>
#include <ostream>

namespace bridge::base {

bool StreamSink::write(std::string_view lines) {
  out_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
  out_.flush();
  if (out_) return true;
  out_.clear();
  return false;
}

Log::Log(std::ostream& out, bool verbose, bool processor_logging, LogMode mode)
    : stream_sink_(out),
      sink_(stream_sink_),
      verbose_(verbose),
      processor_logging_(processor_logging),
      mode_(mode) {
  if (mode_ == LogMode::Queued) writer_ = std::thread([this] { writeQueued(); });
}

Log::Log(LogSink& sink, bool verbose, bool processor_logging, LogMode mode)
    : stream_sink_(std::cerr),  // unused
      sink_(sink),
      verbose_(verbose),
      processor_logging_(processor_logging),
      mode_(mode) {
  if (mode_ == LogMode::Queued) writer_ = std::thread([this] { writeQueued(); });
}

Log::~Log() {
  if (!writer_.joinable()) return;
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  wake_writer_.notifyOne();
  writer_.join();
}

namespace {

// How long the writer lets lines gather once one has arrived, and the batch that ends the wait
// early. A millisecond is nothing to a reader of the log, and at tens of thousands of lines a
// second it turns a wake-up per line into one per burst.
constexpr auto kGatherWindow = std::chrono::milliseconds(1);
constexpr std::size_t kGatherLines = 256;

}  // namespace

void Log::line(std::string_view text) {
  const bool add_newline = text.empty() || text.back() != '\n';
  if (mode_ == LogMode::Direct) {
    MutexLock lock(mu_);
    if (!add_newline) {
      writeBatch(text, 1);
      return;
    }
    std::string whole;
    whole.reserve(text.size() + 1);
    whole.append(text);
    whole += '\n';
    writeBatch(whole, 1);
    return;
  }
  const std::size_t bytes = text.size() + (add_newline ? 1 : 0);
  bool wake = false;
  {
    MutexLock lock(mu_);
    if (queued_lines_ >= kMaxQueuedLines || queue_.size() + bytes > kMaxQueuedBytes) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    // The writer sleeps on an empty queue, and while it gathers it waits for a full batch: those
    // are the only moments worth a notification.
    wake = queued_lines_ == 0 || queued_lines_ + 1 == kGatherLines;
    queue_.append(text);
    if (add_newline) queue_ += '\n';
    ++queued_lines_;
    ++queued_total_;
  }
  if (wake) wake_writer_.notifyOne();
}

// Waits for lines, lets a burst gather (unless a flush or the end waits), and takes them all.
bool Log::awaitBatch(std::string& batch, std::size_t& lines) {
  MutexLock lock(mu_);
  while (!stopping_ && queued_lines_ == 0) wake_writer_.wait(mu_);
  if (queued_lines_ == 0) return false;  // stopping, and everything is written
  const auto gathered = std::chrono::steady_clock::now() + kGatherWindow;
  while (!stopping_ && flush_waiters_ == 0 && queued_lines_ < kGatherLines &&
         wake_writer_.waitUntil(mu_, gathered)) {
  }
  batch.clear();
  batch.swap(queue_);  // the queue keeps the capacity the writer's last batch had
  lines = queued_lines_;
  queued_lines_ = 0;
  return true;
}

// The writer writes each batch outside the lock (so a stalled output blocks only this thread) and
// flushes once per batch.
void Log::writeQueued() {
  std::string batch;
  std::size_t lines = 0;
  while (awaitBatch(batch, lines)) {
    writeBatch(batch, lines);
    if (batch.capacity() > kMaxQueuedBytes / 4) batch = std::string();  // after a stall: give it back
    MutexLock lock(mu_);
    written_total_ += lines;
    written_.notifyAll();
  }
}

void Log::writeBatch(std::string_view batch, std::size_t lines) {
  if (!sink_.write(batch)) {
    dropped_.fetch_add(lines, std::memory_order_relaxed);
    return;
  }
  // Said once the output works again, so whoever reads the log sees where lines are missing.
  const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
  if (dropped == reported_drops_) return;
  const std::string note =
      fmt::format("[WARNING] {} diagnostics lines were dropped (log output full or failing)\n",
                  dropped - reported_drops_);
  if (sink_.write(note)) reported_drops_ = dropped;
}

void Log::flush() {
  if (mode_ == LogMode::Direct) return;  // every line is flushed as it is written
  MutexLock lock(mu_);
  const std::uint64_t target = queued_total_;
  ++flush_waiters_;
  wake_writer_.notifyOne();
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (written_total_ < target && written_.waitUntil(mu_, bound)) {
  }
  --flush_waiters_;
}

}  // namespace bridge::base
