// Simulation: the service's -simulate mode. A simulated tethrin with the demo peripherals runs
// inside the process on an in-memory link, which the service finds and opens through its port
// seams; every byte still goes through the real adapter link above the port. The same path on
// every platform (Windows has no pseudo-terminals).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/configuration.h"
#include "packagestore/file_info.h"

namespace bridge::sim {
class Simulator;
class MemoryLinkOpener;
}  // namespace bridge::sim

namespace bridge::usbserial {
class SerialLink;
}

namespace bridge::app {

class Simulation {
 public:
  // Starts the simulated tethrin with the demo chromell, lumeno and calorin advertising; the
  // lumeno's sensor takes `sensorSettings` ("key=value" items, or "off"; empty for its defaults).
  static base::Result<std::unique_ptr<Simulation>> Start(const std::string& sensorSettings = {});
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // The port name the simulated tethrin is listed under (its TethrinInfo's PortName).
  static constexpr const char* kPortName = "SIMULATED";

  // Points the link's port finder and opener at the simulated tethrin. Before the monitor starts.
  void Attach(usbserial::SerialLink& link);

  // The device packages of the demo peripherals (the demo lumeno's).
  static std::vector<packagestore::FileInfo> DemoPackages();

 private:
  Simulation(std::unique_ptr<sim::MemoryLinkOpener> links,
             std::unique_ptr<sim::Simulator> simulator);
  std::unique_ptr<sim::MemoryLinkOpener> links_;
  std::unique_ptr<sim::Simulator> simulator_;
};

// For -simulate: starts the simulation (Attach it to the service's link). Returns null when
// simulation is off, or when -serial_port names a port (the demo packages still load).
base::Result<std::unique_ptr<Simulation>> PrepareSimulation(const config::Configuration& config);

}  // namespace bridge::app
