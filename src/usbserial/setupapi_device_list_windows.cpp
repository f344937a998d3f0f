// The present devices of the ports class, asked from SetupAPI.
#include <windows.h>
// After windows.h:
#include <devguid.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "usbserial/setupapi_port_finder.h"

namespace bridge::usbserial {

namespace {

// Collects the present ports-class devices from SetupAPI as UTF-8 PortDevice records. PresentPorts
// walks one device information set and, for each entry, has hardwareIds read the ID list and
// portName read the registry value; both pass their wide text through narrow. A property that
// can't be read becomes an empty field, so only failing to get the set itself is reported as an
// error.
std::string narrow(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  // The first call only measures. The length is passed explicitly, so no NUL is needed in the
  // input or counted in the result.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                          nullptr);
  }
  return out;
}

// SPDRP_HARDWAREID: a list of strings, each ended by a NUL, the list by an empty one.
std::vector<std::string> hardwareIds(HDEVINFO set, SP_DEVINFO_DATA& info) {
  std::vector<wchar_t> buffer(1024);
  DWORD needed = 0;
  DWORD type = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_HARDWAREID, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()),
                                           static_cast<DWORD>(buffer.size() * sizeof(wchar_t)),
                                           &needed)) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    // The size comes back in bytes: 3000 bytes give 1500 characters plus 2 spare zeros.
    buffer.assign(needed / sizeof(wchar_t) + 2, L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_HARDWAREID, &type,
                                             reinterpret_cast<BYTE*>(buffer.data()),
                                             static_cast<DWORD>(buffer.size() * sizeof(wchar_t)),
                                             &needed)) {
      return {};
    }
  }
  std::vector<std::string> ids;
  // Only the part the call filled is scanned, never beyond the buffer.
  const std::size_t count = std::min<std::size_t>(needed / sizeof(wchar_t), buffer.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (buffer[i] != L'\0') continue;
    // An empty string ends the list. For "A", NUL, "B", NUL, NUL the pushes happen at i = 1 and 3,
    // and at i = 4 start is also 4, so the loop stops.
    if (i == start) break;
    ids.push_back(narrow(buffer.data() + start, i - start));
    start = i + 1;
  }
  return ids;
}

// "PortName" of the device's hardware key ("COM3"), or empty.
std::string portName(HDEVINFO set, SP_DEVINFO_DATA& info) {
  HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  // This call reports failure as INVALID_HANDLE_VALUE, not as a null key.
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t value[256] = {};
  // The size is in bytes and holds back one character, so the zeroed array stays terminated.
  DWORD size = sizeof(value) - sizeof(wchar_t);
  DWORD type = 0;
  std::string name;
  if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value),
                         &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    // Registry text may be stored with or without its NUL. "COM3" stored with one is 10 bytes, so
    // length starts at 5 and is trimmed to 4.
    std::size_t length = size / sizeof(wchar_t);
    while (length > 0 && value[length - 1] == L'\0') --length;
    name = narrow(value, length);
  }
  ::RegCloseKey(key);
  return name;
}

class SetupApiDeviceList final : public DeviceList {
 public:
  base::Result<std::vector<PortDevice>> PresentPorts() override {
    HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
      return base::Error("SetupDiGetClassDevs: error " + std::to_string(::GetLastError()));
    }
    std::vector<PortDevice> devices;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &info); ++index) {
      // Devices without a name are listed too; SetupApiPortFinder filters them out.
      devices.push_back(PortDevice{hardwareIds(set, info), portName(set, info)});
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return devices;
  }
};

}  // namespace

std::unique_ptr<DeviceList> MakeSetupApiDeviceList() {
  return std::make_unique<SetupApiDeviceList>();
}

}  // namespace bridge::usbserial
