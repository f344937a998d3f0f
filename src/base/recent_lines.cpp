// The last lines of the diagnostics log.
#include "base/recent_lines.h"

namespace bridge::base {

bool RecentLines::write(std::string_view lines) {
  const bool written = out_.write(lines);
  // Only the tail of a large batch can stay: find where its last kKeptLines lines begin before
  // copying anything (a batch is whole lines, each ending in a newline).
  std::size_t start = 0;
  std::size_t seen = 0;
  for (std::size_t i = lines.size(); i > 1; --i) {
    if (lines[i - 2] == '\n' && ++seen == kKeptLines) {
      start = i - 1;
      break;
    }
  }
  MutexLock lock(mu_);
  while (start < lines.size()) {
    auto end = lines.find('\n', start);
    if (end == std::string_view::npos) end = lines.size();
    std::string_view line = lines.substr(start, end - start);
    if (line.size() > kMaxLineBytes) line = line.substr(0, kMaxLineBytes);
    lines_.emplace_back(line);
    if (lines_.size() > kKeptLines) lines_.pop_front();
    start = end + 1;
  }
  return written;
}

std::vector<std::string> RecentLines::Lines() const {
  MutexLock lock(mu_);
  return {lines_.begin(), lines_.end()};
}

}  // namespace bridge::base
