// Line-at-a-time diagnostics output, direct or through the writer thread.
#include "base/log.h"

#include <chrono>
#include <ostream>

namespace bridge::base {

Log::Log(std::ostream& out, bool verbose, bool processor_logging, LogMode mode)
    : out_(out), verbose_(verbose), processor_logging_(processor_logging), mode_(mode) {
  if (mode_ == LogMode::Queued) writer_ = std::thread([this] { writeQueued(); });
}

Log::~Log() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_writer_.notify_one();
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
    std::lock_guard lock(mu_);
    out_ << text;
    if (add_newline) out_ << '\n';
    out_.flush();
    return;
  }
  const std::size_t bytes = text.size() + (add_newline ? 1 : 0);
  bool wake = false;
  {
    std::lock_guard lock(mu_);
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
  if (wake) wake_writer_.notify_one();
}

// The writer takes everything queued at once, writes it outside the lock (so a stalled output
// blocks only this thread) and flushes once per batch.
void Log::writeQueued() {
  std::string batch;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_writer_.wait(lock, [&] { return stopping_ || queued_lines_ > 0; });
    if (queued_lines_ == 0) return;  // stopping, and everything is written
    wake_writer_.wait_for(lock, kGatherWindow, [&] {
      return stopping_ || flush_waiters_ > 0 || queued_lines_ >= kGatherLines;
    });
    batch.clear();
    batch.swap(queue_);  // the queue keeps the capacity the writer's last batch had
    const std::size_t lines = queued_lines_;
    queued_lines_ = 0;
    lock.unlock();
    out_.write(batch.data(), static_cast<std::streamsize>(batch.size()));
    out_.flush();
    if (batch.capacity() > kMaxQueuedBytes / 4) batch = std::string();  // after a stall: give it back
    lock.lock();
    written_total_ += lines;
    written_.notify_all();
  }
}

void Log::flush() {
  if (mode_ == LogMode::Direct) {
    std::lock_guard lock(mu_);
    out_.flush();
    return;
  }
  std::unique_lock lock(mu_);
  const std::uint64_t target = queued_total_;
  ++flush_waiters_;
  wake_writer_.notify_one();
  written_.wait_for(lock, std::chrono::seconds(2), [&] { return written_total_ >= target; });
  --flush_waiters_;
}

}  // namespace bridge::base
