// -service install|uninstall|run: the bridge as a Windows service (service_control_windows.cpp).
// Other platforms have their own service managers (the .deb's systemd unit) and refuse the option
// (service_control_posix.cpp).
#pragma once

#include <iosfwd>

#include "config/configuration.h"

namespace bridge::app {

// Carries out config.ServiceAction (not empty) and returns the process exit status.
//  install:   registers the service "tethrin-bridge" (automatic start, restarted after a failure
//             with a growing pause), its command line the other options given, and starts it.
//             An existing registration is updated. Administrators only: anyone else gets a line
//             saying so and status 1.
//  uninstall: stops the service (waiting for its clean stop) and removes it.
//  run:       how the service manager starts it: runs the bridge under the manager's control, the
//             log in -log_file or else in a "logs" folder beside the .exe.
int ServiceCommand(const config::Configuration& config, std::ostream& out, std::ostream& err);

}  // namespace bridge::app
