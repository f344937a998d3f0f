// Finding ports on POSIX systems: sysfs, and a fixed port that is a path.
#include <filesystem>

#include "usbserial/port_finder.h"

namespace bridge::usbserial {

std::unique_ptr<PortFinder> MakeUsbPortFinder() { return std::make_unique<SysfsPortFinder>(); }

bool FixedPortPresent(const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(name, ec);
}

}  // namespace bridge::usbserial
