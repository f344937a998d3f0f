// Whether the bridge is installed as a Windows service and in which state, as the service manager
// says. Elsewhere there is no such service to ask.
#pragma once

#include <string>

namespace bridge::cli {

struct ServiceStatus {
  bool applies = false;    // false off Windows
  bool installed = false;
  std::string state;       // "running", "stopped", "starting", ...; or why it could not be asked
};

ServiceStatus QueryInstalledService();

}  // namespace bridge::cli
