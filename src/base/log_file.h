// The diagnostics log as a file of bounded size: when a write would take the file past its bound,
// it is renamed to PATH.1 (PATH.1 to PATH.2, and so on) and a new PATH begins; the oldest beyond
// the kept count is deleted. Used by the Log's writer thread only, so it carries no lock.
//
// A log file must never stop the service it serves. A write that fails (a full disk, a read-only
// file) loses that batch and closes the file; a folder deleted under the open file is noticed at
// the next write. The file (and its folder) is opened again at the next write after a short pause,
// so the writer does not retry a failing disk for every batch.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/log.h"

namespace bridge::base {

struct LogFileOptions {
  std::filesystem::path path;
  std::uint64_t max_bytes = std::uint64_t{10} << 20;
  int kept_files = 5;  // PATH and PATH.1 .. PATH.<kept_files - 1>
  // Between a failed open or write and the next attempt.
  std::chrono::milliseconds retry_pause{1000};
};

class LogFile : public LogSink {
 public:
  // `header` is written at the start of every new (empty) file, rotated ones included, so each
  // file says what it is on its own.
  explicit LogFile(LogFileOptions options, std::string header = {});
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool write(std::string_view lines) override;

  // Whether the file could be opened right now (start-up reports a log that cannot be written).
  bool ready();

 private:
  bool ensureOpen();
  bool stillThere() const;
  void rotate();
  void fail();

  const LogFileOptions options_;
  const std::string header_;
  std::ofstream file_;
  std::uint64_t size_ = 0;  // bytes in the open file
  std::chrono::steady_clock::time_point next_attempt_{};
};

}  // namespace bridge::base
