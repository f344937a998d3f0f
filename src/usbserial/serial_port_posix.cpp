// Opening a serial port on POSIX systems: flock for exclusive use, ioctl for the modem lines.
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

#include "usbserial/serial_port.h"

namespace bridge::usbserial {

base::Error PreparePlatformPort(asio::serial_port& port, std::string& /*warning*/) {
  const int fd = port.native_handle();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return base::Error(std::string("port in use: ") + std::strerror(errno));
  }
  // A pseudo-terminal has no modem lines and answers ENOTTY (or EINVAL); that is not a fault.
  int bits = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIS, &bits) != 0 && errno != ENOTTY && errno != EINVAL) {
    return base::Error(std::string("setting DTR/RTS: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace bridge::usbserial
