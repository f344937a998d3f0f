// No Windows service here: the systemd unit, where installed, is asked with systemctl.
#include "cli/service_status.h"

namespace bridge::cli {

ServiceStatus QueryInstalledService() { return {}; }

}  // namespace bridge::cli
