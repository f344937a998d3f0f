// Simulation: the service's -simulate mode. A simulated tethrin with the demo peripherals runs
// inside the process on a pseudo-terminal, and the service opens that terminal exactly as it opens
// a real adapter, so every byte still goes through the real serial code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/configuration.h"
#include "packagestore/file_info.h"

namespace bridge::sim {
class Simulator;
}

namespace bridge::app {

class Simulation {
 public:
  // Starts the simulated tethrin with the demo chromell, lumeno and calorin advertising.
  static base::Result<std::unique_ptr<Simulation>> Start();
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Where the service opens the simulated tethrin.
  std::string PortPath() const;

  // The device packages of the demo peripherals (the demo lumeno's).
  static std::vector<packagestore::FileInfo> DemoPackages();

 private:
  explicit Simulation(std::unique_ptr<sim::Simulator> simulator);
  std::unique_ptr<sim::Simulator> simulator_;
};

// For -simulate: starts the simulation and points the configuration's serial port at it. Returns
// null when simulation is off, or when -serial_port names a port (the demo packages still load).
base::Result<std::unique_ptr<Simulation>> PrepareSimulation(config::Configuration& config);

}  // namespace bridge::app
