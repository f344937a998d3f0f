// The simulator over a real pseudo-terminal, opened by its symlink with plain POSIX calls as any
// serial port would be: a VER round trip, unplug (the read fails, the path is gone) and replug.
#include "sim/pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sim/simulator.h"

namespace bridge::sim {
namespace {

std::string linkPath() {
  return ::testing::TempDir() + "tethrin-sim-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Reads until `want` has been seen or the deadline passes; returns everything read. Sets `failed`
// when the port reports an end (0 bytes or an error), as the service's port code would see it.
std::string readUntil(int fd, std::string_view want, bool* failed = nullptr) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      if (failed != nullptr) *failed = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

int openPort(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_NOCTTY); }

TEST(PtyLinkTest, VersionRoundTripUnplugAndReplug) {
  const std::string path = linkPath();
  Simulator sim(PtyLink::Opener(path));
  ASSERT_TRUE(sim.start().ok());
  EXPECT_EQ(sim.path(), path);

  int fd = openPort(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "$VER$", 5), 5);
  EXPECT_EQ(readUntil(fd, "\x03"), "\x02VER,01,02,FFFD\x03");

  sim.unplug();
  bool failed = false;
  readUntil(fd, "never", &failed);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(exists(path));
  ::close(fd);

  ASSERT_TRUE(sim.replug().ok());
  EXPECT_TRUE(exists(path));
  fd = openPort(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "$BLESTOPDISCOVERY$", 18), 18);
  EXPECT_EQ(readUntil(fd, "\x03"), "\x02" "BLESTOPDISCOVERY\x03");
  ::close(fd);
  sim.stop();
  EXPECT_FALSE(exists(path));
}

TEST(PtyLinkTest, RefusesToReplaceAFileThatIsNotASymlink) {
  const std::string path = linkPath();
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_FALSE(PtyLink::Open(path).ok());
  EXPECT_TRUE(exists(path));
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace bridge::sim
