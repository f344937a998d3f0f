// Tests of Log: queued mode never waits for a stalled output, drops and counts what does not fit,
// and writes everything else in order once the output moves again.
#include "base/log.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace bridge::base {
namespace {

using namespace std::chrono_literals;

// An output whose writes block until opened, like stdout piped into a reader that stopped.
class StalledBuf : public std::streambuf {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until a write is blocked in this buffer.
  bool waitBlocked() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return blocked_; });
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::unique_lock lock(mu_);
    blocked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool blocked_ = false;
  std::string text_;
};

struct StallCase {
  const char* name;
  std::size_t line_bytes;  // text per line, without the newline
  std::size_t lines;       // logged while the output is stalled
  std::size_t fit;         // of those, how many the queue takes
};

class QueuedLogStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(QueuedLogStall, CallersDoNotWaitAndOverflowIsDroppedAndCounted) {
  const StallCase& c = GetParam();
  StalledBuf buf;
  std::ostream out(&buf);
  Log log(out, false, false, LogMode::Queued);
  log.line("first");
  ASSERT_TRUE(buf.waitBlocked());  // the writer now holds "first" and waits on the output

  const std::string text(c.line_bytes, 'x');
  // On a thread of its own, so a line() that waited would show as a timeout here, not a hang.
  auto logging = std::async(std::launch::async, [&] {
    for (std::size_t i = 0; i < c.lines; ++i) log.line(text);
  });
  ASSERT_EQ(logging.wait_for(30s), std::future_status::ready) << "line() waited for the output";
  EXPECT_EQ(log.droppedLines(), c.lines - c.fit);

  buf.open();
  log.flush();
  std::istringstream written(buf.text());
  std::string line;
  ASSERT_TRUE(std::getline(written, line));
  EXPECT_EQ(line, "first");
  std::size_t n = 0;
  while (std::getline(written, line)) {
    if (line == text) ++n;
  }
  EXPECT_EQ(n, c.fit);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, QueuedLogStall,
    ::testing::Values(StallCase{"by_lines", 10, Log::kMaxQueuedLines + 500u, Log::kMaxQueuedLines},
                      // 1023 bytes and a newline: exactly 4096 lines fill the byte bound.
                      StallCase{"by_bytes", 1023, 5000, Log::kMaxQueuedBytes / 1024}),
    [](const ::testing::TestParamInfo<StallCase>& param) { return std::string(param.param.name); });

// The destructor writes what is still queued before it returns, from several logging threads,
// whole lines only.
TEST(QueuedLog, DestructorDrainsEveryLineWhole) {
  std::ostringstream out;
  {
    Log log(out, false, false, LogMode::Queued);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 500; ++i) log.line(fmt::format("t{} line {}\n", t, i));
      });
    }
    for (auto& th : threads) th.join();
  }
  std::istringstream lines(out.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ(line.rfind("t", 0), 0u) << line;
  }
  EXPECT_EQ(count, 2000);
}

}  // namespace
}  // namespace bridge::base
