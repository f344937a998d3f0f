// Finding ports on Windows: SetupAPI's ports class, and a fixed port probed by opening it.
#include <windows.h>

#include "usbserial/port_finder.h"
#include "usbserial/setupapi_port_finder.h"

namespace bridge::usbserial {

std::unique_ptr<PortFinder> MakeUsbPortFinder() {
  return std::make_unique<SetupApiPortFinder>(MakeSetupApiDeviceList());
}

bool FixedPortPresent(const std::string& name) {
  // Neither QueryDosDevice nor the file system lists every serial port (ports mapped by an
  // emulation layer are missing from both), so the port is asked directly. COM10 and up are only
  // reachable through the device namespace.
  const std::string path = (!name.empty() && name[0] == '\\') ? name : "\\\\.\\" + name;
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return true;
  }
  const DWORD error = ::GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
         error != ERROR_INVALID_NAME && error != ERROR_BAD_UNIT && error != ERROR_DEV_NOT_EXIST;
}

}  // namespace bridge::usbserial
