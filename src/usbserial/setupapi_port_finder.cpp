// The walk over SetupAPI's ports class.
#include "usbserial/setupapi_port_finder.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace bridge::usbserial {

namespace {

bool isHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The four hex digits after `key` ("VID_") in an upper-cased ID, where `key` starts the ID's
// second part or follows an '&'.
std::optional<std::string> field(const std::string& id, std::string_view key) {
  for (std::size_t at = id.find(key); at != std::string::npos; at = id.find(key, at + 1)) {
    const bool starts_part = at > 0 && (id[at - 1] == '\\' || id[at - 1] == '&');
    const std::string_view digits = std::string_view(id).substr(at + key.size(), 4);
    if (!starts_part || digits.size() != 4 || !isHex(digits)) continue;
    // Only now is `end` known to be inside the ID or just past it (a cut-off ID ends early).
    const std::size_t end = at + key.size() + 4;
    const bool whole = end == id.size() || id[end] == '&' || id[end] == '\\';
    if (whole) return std::string(digits);
  }
  return std::nullopt;
}

bool isComPort(const std::string& name) {
  const std::string u = base::AsciiUpper(name);
  return u.size() > 3 && u.compare(0, 3, "COM") == 0 &&
         std::all_of(u.begin() + 3, u.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

void DescribeHardwareId(const std::string& hardware_id, PortInfo& port) {
  const std::string id = base::AsciiUpper(hardware_id);
  if (id.compare(0, 4, "USB\\") != 0) return;
  port.IsUSB = true;
  if (auto vid = field(id, "VID_")) port.VID = *vid;
  if (auto pid = field(id, "PID_")) port.PID = *pid;
}

SetupApiPortFinder::SetupApiPortFinder(std::unique_ptr<DeviceList> devices)
    : devices_(std::move(devices)) {}

base::Result<std::vector<PortInfo>> SetupApiPortFinder::ListPorts() {
  auto devices = devices_->PresentPorts();
  if (!devices.ok()) return devices.error();
  std::vector<PortInfo> ports;
  for (const PortDevice& device : *devices) {
    if (!isComPort(device.PortName)) continue;
    PortInfo port;
    port.Name = device.PortName;
    if (!device.HardwareIds.empty()) DescribeHardwareId(device.HardwareIds.front(), port);
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace bridge::usbserial
