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

void Log::line(std::string_view text) {
  if (mode_ == LogMode::Direct) {
    std::lock_guard lock(mu_);
    out_ << text;
    if (text.empty() || text.back() != '\n') out_ << '\n';
    out_.flush();
    return;
  }
  std::string whole(text);  // built outside the lock: callers hold it only to queue
  if (whole.empty() || whole.back() != '\n') whole += '\n';
  bool was_empty = false;
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= kMaxQueuedLines || queued_bytes_ + whole.size() > kMaxQueuedBytes) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    was_empty = queue_.empty();
    queued_bytes_ += whole.size();
    queue_.push_back(std::move(whole));
    ++queued_total_;
  }
  // The writer sleeps only on an empty queue: waking it for every line would cost a context
  // switch per line on the I/O thread's hot path.
  if (was_empty) wake_writer_.notify_one();
}

// The writer takes everything queued at once, writes it outside the lock (so a stalled output
// blocks only this thread) and flushes once per batch.
void Log::writeQueued() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_writer_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything is written
    std::deque<std::string> batch;
    batch.swap(queue_);
    queued_bytes_ = 0;
    lock.unlock();
    for (const auto& text : batch) out_ << text;
    out_.flush();
    lock.lock();
    written_total_ += batch.size();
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
  written_.wait_for(lock, std::chrono::seconds(2), [&] { return written_total_ >= target; });
}

}  // namespace bridge::base
