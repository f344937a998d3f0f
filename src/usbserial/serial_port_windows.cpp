// Opening a serial port on Windows. asio opens it with share mode 0 (no second handle, so use is
// exclusive) and with DTR and RTS low; they are raised here.
#include <windows.h>

#include <system_error>

#include "usbserial/serial_port.h"

namespace bridge::usbserial {

namespace {

std::string lastErrorText() {
  return std::system_category().message(static_cast<int>(::GetLastError()));
}

}  // namespace

base::Error PreparePlatformPort(asio::serial_port& port, std::string& warning) {
  HANDLE handle = port.native_handle();
  // Emulated ports (a pty behind Wine, some virtual COM drivers) reject the modem-line requests;
  // like a pty's ENOTTY on Linux that is no reason to refuse the port, but it is worth a warning.
  if (!::EscapeCommFunction(handle, SETDTR)) {
    warning = "raising DTR: " + lastErrorText();
  } else if (!::EscapeCommFunction(handle, SETRTS)) {
    warning = "raising RTS: " + lastErrorText();
  }
  return {};
}

}  // namespace bridge::usbserial
