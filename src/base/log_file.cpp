// The rotating diagnostics log file.
#include "base/log_file.h"

#include <system_error>

namespace bridge::base {

namespace fs = std::filesystem;

namespace {

fs::path numbered(const fs::path& path, int n) {
  fs::path name = path;
  name += "." + std::to_string(n);
  return name;
}

}  // namespace

LogFile::LogFile(LogFileOptions options, std::string header)
    : options_(std::move(options)), header_(std::move(header)) {}

bool LogFile::ready() { return ensureOpen(); }

bool LogFile::write(std::string_view lines) {
  // A folder or file deleted under the open file: on Linux the writes would go on succeeding into
  // a file nobody can reach any more.
  if (file_.is_open() && !stillThere()) file_.close();
  if (!ensureOpen()) return false;
  if (size_ > header_.size() && size_ + lines.size() > options_.max_bytes) {
    rotate();
    if (!ensureOpen()) return false;
  }
  file_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
  file_.flush();
  if (!file_) {
    fail();
    return false;
  }
  size_ += lines.size();
  return true;
}

bool LogFile::stillThere() const {
  std::error_code ec;
  return fs::is_regular_file(options_.path, ec);
}

bool LogFile::ensureOpen() {
  if (file_.is_open()) return true;
  if (std::chrono::steady_clock::now() < next_attempt_) return false;
  std::error_code ec;
  if (options_.path.has_parent_path()) fs::create_directories(options_.path.parent_path(), ec);
  file_.clear();
  file_.open(options_.path, std::ios::binary | std::ios::app);
  if (!file_.is_open()) {
    fail();
    return false;
  }
  const std::uintmax_t size = fs::file_size(options_.path, ec);
  size_ = ec ? 0 : static_cast<std::uint64_t>(size);
  if (size_ == 0 && !header_.empty()) {
    file_.write(header_.data(), static_cast<std::streamsize>(header_.size()));
    if (!file_) {
      fail();
      return false;
    }
    size_ = header_.size();
  }
  return true;
}

// Renames fail on a file another process holds open without sharing (Windows): the current file
// then simply grows on until the next rotation succeeds, rather than losing lines.
void LogFile::rotate() {
  file_.close();
  std::error_code ec;
  if (options_.kept_files <= 1) {
    fs::remove(options_.path, ec);
    return;
  }
  fs::remove(numbered(options_.path, options_.kept_files - 1), ec);
  for (int n = options_.kept_files - 2; n >= 1; --n) {
    fs::rename(numbered(options_.path, n), numbered(options_.path, n + 1), ec);
  }
  fs::rename(options_.path, numbered(options_.path, 1), ec);
}

void LogFile::fail() {
  if (file_.is_open()) file_.close();
  file_.clear();
  next_attempt_ = std::chrono::steady_clock::now() + options_.retry_pause;
}

}  // namespace bridge::base
