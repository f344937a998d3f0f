// RecentLines: a log sink that passes every batch on to the real output and keeps the last lines
// written, so the service can show them (tethrin-cli doctor) wherever its log goes: a console, a
// file, a journal. Written by the log's writer thread, read by whoever asks: one small lock.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"

namespace bridge::base {

class RecentLines final : public LogSink {
 public:
  static constexpr std::size_t kKeptLines = 40;
  static constexpr std::size_t kMaxLineBytes = 1000;  // longer lines are kept cut

  explicit RecentLines(LogSink& out) : out_(out) {}
  bool write(std::string_view lines) override;
  // The kept lines, oldest first, without their newlines.
  std::vector<std::string> Lines() const;

 private:
  LogSink& out_;
  mutable Mutex mu_;
  std::deque<std::string> lines_ GUARDED_BY(mu_);
};

}  // namespace bridge::base
