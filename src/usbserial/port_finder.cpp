// Port finders: the sysfs walker and the fixed path.
#include "usbserial/port_finder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/text.h"


namespace bridge::usbserial {

namespace fs = std::filesystem;

// Lists serial ports with their USB identity and decides which of them is a tethrin.
// MakePortFinder picks the fixed path when one is given, else the platform's search. The sysfs
// walk sorts the tty names and lets describeUsb fill in the identifiers; a port without them stays
// listed with IsUSB false, and IsTethrin rejects it. That comparison is exact, so it relies on the
// upper-casing in readAttribute.
bool IsTethrin(const PortInfo& port) {
  return port.IsUSB && port.VID == TethrinVID && port.PID == TethrinPID;
}

namespace {

// The first line of a small sysfs attribute, trimmed and upper-cased (sysfs writes "10c4").
std::optional<std::string> readAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return base::AsciiUpper(text);
}

// Compares whole path components, so /sys2 is not under /sys. The root counts as under itself,
// which is why describeUsb also tests dir != root.
bool isUnder(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// Walks from a tty's device folder up to the USB device that carries the identifiers, staying
// inside the sysfs root.
void describeUsb(const fs::path& device_dir, const fs::path& root, PortInfo& port) {
  std::error_code ec;
  // Links must be resolved first: parent_path only cuts the text, so from class/tty/ttyUSB0/device
  // it would climb through class/tty instead of the device tree.
  fs::path dir = fs::canonical(device_dir, ec);
  if (ec) return;
  for (int depth = 0; depth < 16 && isUnder(dir, root) && dir != root; ++depth) {
    if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
      const auto vid = readAttribute(dir / "idVendor");
      const auto pid = readAttribute(dir / "idProduct");
      if (vid && pid) {
        port.IsUSB = true;
        port.VID = *vid;
        port.PID = *pid;
      }
      // Stops at the nearest folder with both files, even if they are unreadable, so a hub higher
      // up cannot lend the port its identity.
      return;
    }
    dir = dir.parent_path();
  }
}

}  // namespace

SysfsPortFinder::SysfsPortFinder(std::string sys_root, std::string dev_dir)
    : sys_root_(std::move(sys_root)), dev_dir_(std::move(dev_dir)) {}

base::Result<std::vector<PortInfo>> SysfsPortFinder::ListPorts() {
  std::error_code ec;
  const fs::path root = fs::canonical(sys_root_, ec);
  if (ec) return base::Error("sysfs root: " + ec.message());
  const fs::path tty_dir = root / "class" / "tty";
  fs::directory_iterator it(tty_dir, ec);
  if (ec) return base::Error("listing " + tty_dir.string() + ": " + ec.message());

  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified and FindSerialDevice takes the first tethrin, so sorting keeps
  // the choice stable. The order is textual: ttyUSB10 comes before ttyUSB2.
  std::sort(names.begin(), names.end());

  std::vector<PortInfo> ports;
  for (const std::string& name : names) {
    const fs::path device = tty_dir / name / "device";
    if (!fs::exists(device, ec)) continue;  // virtual terminals have no device behind them
    PortInfo port;
    port.Name = (fs::path(dev_dir_) / name).string();
    describeUsb(device, root, port);
    ports.push_back(std::move(port));
  }
  return ports;
}

FixedPathPortFinder::FixedPathPortFinder(std::string path) : path_(std::move(path)) {}

base::Result<std::vector<PortInfo>> FixedPathPortFinder::ListPorts() {
  std::vector<PortInfo> ports;
  // The identity is filled in, not probed, so IsTethrin accepts whatever port was named.
  if (FixedPortPresent(path_)) ports.push_back(PortInfo{path_, true, TethrinVID, TethrinPID});
  return ports;
}

std::unique_ptr<PortFinder> MakePortFinder(const std::string& serial_port) {
  if (!serial_port.empty()) return std::make_unique<FixedPathPortFinder>(serial_port);
  return MakeUsbPortFinder();
}

}  // namespace bridge::usbserial
