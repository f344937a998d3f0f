// The service manager's view of the "tethrin-bridge" service.
#include <windows.h>

#include "cli/service_status.h"

namespace bridge::cli {

namespace {

const char* stateName(DWORD state) {
  switch (state) {
    case SERVICE_RUNNING: return "running";
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_PAUSED: return "paused";
    // The two states left, continue pending and pause pending, land here, as would a value not
    // listed above.
    default: return "changing state";
  }
}

}  // namespace

ServiceStatus QueryInstalledService() {
  ServiceStatus status;
  // Set before the first call that can fail, so even the early return differs from the all-default
  // answer given off Windows.
  status.applies = true;
  // Connect is the least access that still lets a service be opened; the null names mean this
  // machine and its active database.
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    status.state = "the service manager could not be asked";
    return status;
  }
  SC_HANDLE service = ::OpenServiceW(manager, L"tethrin-bridge", SERVICE_QUERY_STATUS);
  if (service != nullptr) {
    status.installed = true;
    SERVICE_STATUS s{};
    // A failed query leaves installed true, since the service did open; only the state text tells
    // of it.
    status.state = ::QueryServiceStatus(service, &s) ? stateName(s.dwCurrentState) : "state unknown";
    ::CloseServiceHandle(service);
  } else {
    status.state = "not installed";
  }
  ::CloseServiceHandle(manager);
  return status;
}

}  // namespace bridge::cli
