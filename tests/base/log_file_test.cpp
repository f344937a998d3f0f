// Tests of LogFile: rotation at the size bound keeps the newest lines in order across the kept
// files; an output that goes away or refuses lines loses only those lines, and the Log says how
// many once writing works again.
#include "base/log_file.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bridge::base {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("bridge-logfile-") + info->name());
    removeTree(dir_);
  }
  void TearDown() override { removeTree(dir_); }
  // Windows refuses to delete a read-only file, and a test that skips or fails half-way may leave
  // one behind: everything is made writable first, so no later run trips over it.
  static void removeTree(const fs::path& dir) {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir, ec);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir_;
};

// A transcript's header starts every file, so a rotated one is still readable on its own.
TEST_F(LogFileTest, EveryNewFileStartsWithTheHeader) {
  const fs::path path = dir_ / "field.transcript";
  LogFile file({path, 100, 2, 0ms}, "# header\n");
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(file.write("event " + std::to_string(i) + " padded to be long\n"));
  for (const fs::path& name : {path, fs::path(path.string() + ".1")}) {
    const std::string text = read(name);
    EXPECT_EQ(text.rfind("# header\nevent ", 0), 0u) << text;
    EXPECT_EQ(text.find("# header", 1), std::string::npos) << text;
  }
}

TEST_F(LogFileTest, RotatesAtTheBoundAndKeepsTheNewestLinesInOrder) {
  const fs::path path = dir_ / "logs" / "bridge.log";  // the folder is made on first write
  LogFile file({path, 100, 3, 0ms});
  std::string all;
  for (int i = 0; i < 40; ++i) {
    const std::string line = "line " + std::to_string(i) + " of the log, padded\n";
    ASSERT_TRUE(file.write(line)) << i;
    all += line;
  }
  EXPECT_FALSE(fs::exists(path.string() + ".3"));
  std::string kept;
  for (const std::string& name : {path.string() + ".2", path.string() + ".1", path.string()}) {
    ASSERT_TRUE(fs::exists(name)) << name;
    EXPECT_LE(fs::file_size(name), 100u) << name;
    kept += read(name);
  }
  // What the three files hold is the tail of what was written, whole lines, nothing missing.
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(all.substr(all.size() - kept.size()), kept);
}

TEST_F(LogFileTest, ABatchLargerThanTheBoundStillGoesIntoAFileOfItsOwn) {
  const fs::path path = dir_ / "bridge.log";
  LogFile file({path, 16, 2, 0ms});
  ASSERT_TRUE(file.write("short\n"));
  const std::string big(64, 'x');
  ASSERT_TRUE(file.write(big + "\n"));
  EXPECT_EQ(read(path), big + "\n");
  EXPECT_EQ(read(path.string() + ".1"), "short\n");
}

TEST_F(LogFileTest, ADeletedFolderIsMadeAgainAtTheNextWrite) {
  const fs::path path = dir_ / "logs" / "bridge.log";
  LogFile file({path, 1 << 20, 3, 0ms});
  ASSERT_TRUE(file.write("before\n"));
  std::error_code ec;
  fs::remove_all(dir_ / "logs", ec);
  if (ec) GTEST_SKIP() << "an open file cannot be deleted here (Windows): " << ec.message();
  ASSERT_TRUE(file.write("after\n"));
  EXPECT_EQ(read(path), "after\n");
}

// A path that cannot be opened for writing (here a folder stands there, which refuses every
// user, administrators included) loses the lines until it can, and is retried after the pause.
TEST_F(LogFileTest, AnUnwritablePathRefusesLinesUntilItCanBeOpened) {
  const fs::path path = dir_ / "bridge.log";
  fs::create_directories(path);
  LogFile file({path, 1 << 20, 3, 0ms});
  EXPECT_FALSE(file.write("lost\n"));
  fs::remove(path);
  ASSERT_TRUE(file.write("kept\n"));
  EXPECT_EQ(read(path), "kept\n");
}

TEST_F(LogFileTest, AReadOnlyFileRefusesLinesUntilItIsWritableAgain) {
  const fs::path path = dir_ / "bridge.log";
  fs::create_directories(dir_);
  std::ofstream(path, std::ios::binary) << "old\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (std::ofstream(path, std::ios::app).is_open()) {
    GTEST_SKIP() << "this user writes read-only files anyway (root)";
  }
  LogFile file({path, 1 << 20, 3, 0ms});
  EXPECT_FALSE(file.write("lost\n"));
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_TRUE(file.write("kept\n"));
  EXPECT_EQ(read(path), "old\nkept\n");
}

#ifndef _WIN32
// A full disk: every write fails with ENOSPC.
TEST_F(LogFileTest, AFullDiskRefusesLinesWithoutThrowingOrBlocking) {
  LogFile file({"/dev/full", 1 << 20, 3, 0ms});
  EXPECT_FALSE(file.write("lost\n"));
  EXPECT_FALSE(file.write("lost too\n"));
}
#endif

// A sink that refuses lines while told to, like a full disk.
class RefusingSink : public LogSink {
 public:
  bool write(std::string_view lines) override {
    if (refuse) return false;
    text += lines;
    return true;
  }
  std::atomic<bool> refuse{false};
  std::string text;
};

TEST(LogDrops, LinesTheOutputRefusesAreCountedAndReportedOnceItTakesLinesAgain) {
  for (const LogMode mode : {LogMode::Direct, LogMode::Queued}) {
    SCOPED_TRACE(mode == LogMode::Direct ? "direct" : "queued");
    RefusingSink sink;
    {
      Log log(sink, false, false, mode);
      log.line("one");
      log.flush();
      sink.refuse = true;
      log.line("two");
      log.line("three");
      log.flush();
      EXPECT_EQ(log.droppedLines(), 2u);
      sink.refuse = false;
      log.line("four");
      log.flush();
      EXPECT_EQ(log.droppedLines(), 2u);
    }
    EXPECT_EQ(sink.text,
              "one\nfour\n[WARNING] 2 diagnostics lines were dropped (log output full or "
              "failing)\n");
  }
}

}  // namespace
}  // namespace bridge::base
