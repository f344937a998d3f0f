// RecentLines keeps the last lines written, whole and bounded, and passes everything on.
#include <gtest/gtest.h>

#include <sstream>

#include "base/recent_lines.h"

namespace bridge::base {
namespace {

TEST(RecentLines, KeepsTheLastLinesOfAnyBatch) {
  std::ostringstream out;
  StreamSink sink(out);
  RecentLines recent(sink);
  std::string batch;
  for (std::size_t i = 0; i < RecentLines::kKeptLines + 5; ++i) batch += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(recent.write(batch));
  std::string tail(RecentLines::kMaxLineBytes + 10, 'x');
  tail.append("\nlast\n");
  ASSERT_TRUE(recent.write(tail));
  batch.append(tail);
  EXPECT_EQ(out.str(), batch);
  const auto lines = recent.Lines();
  ASSERT_EQ(lines.size(), RecentLines::kKeptLines);
  EXPECT_EQ(lines.front(), "line 7");
  // This line went in ten bytes over the limit; the kept copy is cut to kMaxLineBytes, while the
  // sink above got it in full.
  EXPECT_EQ(lines[lines.size() - 2], std::string(RecentLines::kMaxLineBytes, 'x'));
  EXPECT_EQ(lines.back(), "last");
}

}  // namespace
}  // namespace bridge::base
