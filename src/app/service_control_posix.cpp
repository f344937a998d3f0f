// -service on Linux: the .deb's systemd unit is the service manager there.
#include <ostream>

#include "app/service_control.h"

namespace bridge::app {

int ServiceCommand(const config::Configuration&, std::ostream&, std::ostream& err) {
  err << "-service works on Windows only; on Linux the tethrin-bridge package runs the bridge as "
         "the systemd unit tethrin-bridge.service\n";
  return 2;
}

}  // namespace bridge::app
