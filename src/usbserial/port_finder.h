// Finding serial ports with their USB identity: the interface, the Linux sysfs walker and the fixed
// port given on the command line. (On Windows the SetupAPI finder of setupapi_port_finder.h sits
// behind the same interface.)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace bridge::usbserial {

struct PortInfo {
  std::string Name;       // what opening uses ("/dev/ttyUSB0", "COM3", or the given path)
  bool IsUSB = false;
  std::string VID;        // four upper-case hex digits, as the platform reports them
  std::string PID;
};

// The tethrin's USB identity.
inline constexpr const char* TethrinVID = "10C4";
inline constexpr const char* TethrinPID = "EA60";

bool IsTethrin(const PortInfo& port);

class PortFinder {
 public:
  virtual ~PortFinder() = default;
  // The serial ports present now, in the platform's order. An error counts as "no port".
  virtual base::Result<std::vector<PortInfo>> ListPorts() = 0;
};

// Linux: walks <root>/class/tty/*/device up to the folder that holds idVendor and idProduct.
// Ports are listed in name order; the device node is /dev/<tty name> (under `dev_dir`).
class SysfsPortFinder final : public PortFinder {
 public:
  explicit SysfsPortFinder(std::string sys_root = "/sys", std::string dev_dir = "/dev");
  base::Result<std::vector<PortInfo>> ListPorts() override;

 private:
  std::string sys_root_;
  std::string dev_dir_;
};

// A port given by name: listed, with the tethrin's identity, while FixedPortPresent says so, so
// removing it reads as an unplug. Its name is the text exactly as given (a path, or "COMn").
class FixedPathPortFinder final : public PortFinder {
 public:
  explicit FixedPathPortFinder(std::string path);
  base::Result<std::vector<PortInfo>> ListPorts() override;

 private:
  std::string path_;
};

// The finder for a -serial_port value: the fixed port when it is set, else the
// platform's USB search.
std::unique_ptr<PortFinder> MakePortFinder(const std::string& serial_port);

// The platform part (port_platform_posix.cpp, port_platform_windows.cpp).
// The USB search: the sysfs walker on Linux, SetupAPI on Windows.
std::unique_ptr<PortFinder> MakeUsbPortFinder();
// Whether a port given by name is there. POSIX: the path exists. Windows: opening "\\.\COMn"
// does not answer "not found" (a port that is busy, also because this service holds it open,
// counts as there), so a USB adapter's port is there exactly while the adapter is plugged in.
bool FixedPortPresent(const std::string& name);

}  // namespace bridge::usbserial
