// The Windows port finder: walks the present devices of the "Ports (COM & LPT)" class, as SetupAPI
// lists them, and describes each COM port by its hardware ID. The walk is portable and tested with
// a fake device list; only the DeviceList that asks SetupAPI is Windows code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "usbserial/port_finder.h"

namespace bridge::usbserial {

// What SetupAPI tells about one present device of the ports class.
struct PortDevice {
  // SPDRP_HARDWAREID, most specific first: "USB\VID_10C4&PID_EA60&REV_0100", "USB\VID_10C4&PID_EA60".
  std::vector<std::string> HardwareIds;
  // "PortName" of the device's registry key: "COM3", "LPT1", or empty when it has none.
  std::string PortName;
};

class DeviceList {
 public:
  virtual ~DeviceList() = default;
  // The present devices of the ports class in SetupAPI's order, or the failure.
  virtual base::Result<std::vector<PortDevice>> PresentPorts() = 0;
};

// The USB identity in a hardware ID: IsUSB for IDs of the USB bus ("USB\..."), VID and PID from
// its "VID_xxxx" and "PID_xxxx" parts, upper-cased. A port of another bus stays IsUSB=false.
void DescribeHardwareId(const std::string& hardware_id, PortInfo& port);

// Lists each COM port (printer ports and devices without a port name are left out) with the
// identity of its first hardware ID, in the device list's order.
class SetupApiPortFinder final : public PortFinder {
 public:
  explicit SetupApiPortFinder(std::unique_ptr<DeviceList> devices);
  base::Result<std::vector<PortInfo>> ListPorts() override;

 private:
  std::unique_ptr<DeviceList> devices_;
};

// The DeviceList that asks SetupAPI (built on Windows only).
std::unique_ptr<DeviceList> MakeSetupApiDeviceList();

}  // namespace bridge::usbserial
