// Finding serial ports with their USB identity: the interface, the Linux sysfs walker and the fixed
// path given on the command line. (On Windows a SetupAPI finder sits behind the same interface.)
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

// A port given by path: listed, with the tethrin's identity, while the path exists, so removing it
// reads as an unplug. Its name is the path exactly as given.
class FixedPathPortFinder final : public PortFinder {
 public:
  explicit FixedPathPortFinder(std::string path);
  base::Result<std::vector<PortInfo>> ListPorts() override;

 private:
  std::string path_;
};

// The finder for a -serial_port value: the fixed path when it is set, else the
// platform's USB search.
std::unique_ptr<PortFinder> MakePortFinder(const std::string& serial_port);

}  // namespace bridge::usbserial
