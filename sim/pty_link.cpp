// The pseudo-terminal link.
#include "sim/pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace bridge::sim {
namespace {

// Creates a pseudo-terminal pair and moves bytes through its master side. Open makes the master,
// opens the slave, sets it raw and only then places the optional symlink, so the path appears once
// the terminal is ready. The master is non-blocking, so read and write use poll to wait for data
// or room. A PtyLink owns both descriptors until close, which the destructor also calls.
base::Error sysError(const char* what) {
  return base::Error(std::string(what) + ": " + std::strerror(errno));
}

base::Error makeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return sysError("tcgetattr");
  cfmakeraw(&tio);
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return sysError("tcsetattr");
  return {};
}

// lstat looks at the link itself, so a dangling symlink left by an earlier pty is found and
// replaced. stat would follow it and report nothing there, and symlink would then fail because the
// name is taken.
base::Error placeSymlink(const std::string& link, const std::string& target) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return base::Error(link + " exists and is not a symlink");
    if (unlink(link.c_str()) != 0) return sysError("unlink");
  }
  if (symlink(target.c_str(), link.c_str()) != 0) return sysError("symlink");
  return {};
}

}  // namespace

base::Result<std::unique_ptr<PtyLink>> PtyLink::Open(const std::string& symlink_path) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) return sysError("posix_openpt");
  char name[128] = {};
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    // The error text is built before close, which may overwrite errno.
    auto err = sysError("pty setup");
    ::close(master);
    return err;
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    auto err = sysError("open slave");
    ::close(master);
    return err;
  }
  // Raw on the slave: no echo of our replies back to us, no CR/LF translation, whatever line
  // settings the service's port code does or does not make.
  base::Error err = makeRaw(slave);
  // The symlink comes last, so a failure in the earlier steps leaves whatever is at that path
  // untouched.
  if (!err && !symlink_path.empty()) err = placeSymlink(symlink_path, name);
  if (err) {
    ::close(slave);
    ::close(master);
    return err;
  }
  return std::unique_ptr<PtyLink>(new PtyLink(master, slave, name, symlink_path));
}

LinkOpener PtyLink::Opener(std::string symlink_path) {
  return [path = std::move(symlink_path)]() -> base::Result<std::unique_ptr<Link>> {
    auto link = Open(path);
    if (!link.ok()) return link.error();
    return std::unique_ptr<Link>(std::move(link).value());
  };
}

PtyLink::PtyLink(int master, int slave, std::string slave_path, std::string symlink_path)
    : master_(master), slave_(slave), slave_path_(std::move(slave_path)),
      symlink_(std::move(symlink_path)) {}

PtyLink::~PtyLink() { close(); }

base::Result<std::string> PtyLink::read(std::chrono::milliseconds timeout) {
  if (master_ < 0) return base::Error("link closed");
  pollfd pfd{master_, POLLIN, 0};
  const int ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
  // A wait interrupted by a signal counts as a timeout: the caller gets an empty string, not an
  // error.
  if (ready < 0) return errno == EINTR ? base::Result<std::string>(std::string()) : sysError("poll");
  if (ready == 0) return std::string();
  char buf[4096];
  const ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return std::string();
  return n == 0 ? base::Error("pty hang-up") : sysError("read");
}

base::Error PtyLink::write(std::string_view bytes) {
  if (master_ < 0) return base::Error("link closed");
  // The kernel may take only part of the bytes, so the loop goes on with the rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return sysError("write");
    // The service is not reading: wait a little for room, then give the bytes up, as a UART
    // whose receiver does not keep up loses them.
    pollfd pfd{master_, POLLOUT, 0};
    // The 200 ms apply to each wait and not to the whole write, so a slow but steady reader can
    // take longer. Bytes accepted before this error stay sent.
    if (::poll(&pfd, 1, 200) <= 0) return base::Error("pty full");
  }
  return {};
}

void PtyLink::close() {
  if (!symlink_.empty()) {
    char target[256] = {};
    const ssize_t n = ::readlink(symlink_.c_str(), target, sizeof target - 1);
    // A newer link opened at the same path may have replaced the symlink; it is removed only while
    // it still points at this slave.
    if (n > 0 && slave_path_ == std::string(target, static_cast<std::size_t>(n))) {
      ::unlink(symlink_.c_str());
    }
  }
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  // The -1 marks make read and write report a closed link and keep a second call from closing
  // descriptor numbers that may have been reused.
  slave_ = -1;
  master_ = -1;
}

}  // namespace bridge::sim
