// The SetupAPI port walk on a fake device list: which devices become ports, and the USB identity
// read from their hardware IDs.
#include <gtest/gtest.h>

#include "usbserial/setupapi_port_finder.h"

namespace bridge::testing {
namespace {

using usbserial::PortDevice;
using usbserial::PortInfo;

class FakeDeviceList final : public usbserial::DeviceList {
 public:
  explicit FakeDeviceList(base::Result<std::vector<PortDevice>> devices)
      : devices_(std::move(devices)) {}
  base::Result<std::vector<PortDevice>> PresentPorts() override { return devices_; }

 private:
  base::Result<std::vector<PortDevice>> devices_;
};

base::Result<std::vector<PortInfo>> walk(base::Result<std::vector<PortDevice>> devices) {
  usbserial::SetupApiPortFinder finder(std::make_unique<FakeDeviceList>(std::move(devices)));
  return finder.ListPorts();
}

TEST(SetupApiHardwareId, UsbIdentityIsReadOnlyFromWholeFieldsOfUsbIds) {
  struct Case {
    const char* id;
    bool usb;
    const char* vid;
    const char* pid;
  };
  const Case cases[] = {
      {R"(USB\VID_10C4&PID_EA60&REV_0100)", true, "10C4", "EA60"},
      {R"(usb\vid_10c4&pid_ea60)", true, "10C4", "EA60"},  // the registry keeps the driver's case
      {R"(USB\VID_10C4&PID_EA60&MI_00)", true, "10C4", "EA60"},
      {R"(USB\VID_10C4&PID_EA6)", true, "10C4", ""},        // three digits are no product id
      {R"(USB\VID_10C4&PID_EA601)", true, "10C4", ""},      // nor are five
      {R"(USB\XVID_10C4&PID_EA60)", true, "", "EA60"},      // a field must start a part
      {R"(USB\VID_10C4&PID_EAG0)", true, "10C4", ""},       // hex digits only
      {R"(FTDIBUS\COMPORT&VID_10C4&PID_EA60)", false, "", ""},  // not the USB bus itself
      {R"(ACPI\PNP0501)", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    PortInfo port;
    usbserial::DescribeHardwareId(c.id, port);
    EXPECT_EQ(port.IsUSB, c.usb) << c.id;
    EXPECT_EQ(port.VID, c.vid) << c.id;
    EXPECT_EQ(port.PID, c.pid) << c.id;
  }
}

TEST(SetupApiPortFinder, ListsComPortsInDeviceOrderWithTheFirstIdsIdentity) {
  auto ports = walk(std::vector<PortDevice>{
      {{R"(ACPI\PNP0400)"}, "LPT1"},                                      // a printer port
      {{R"(ACPI\PNP0501)"}, "COM1"},
      {{R"(USB\VID_10C4&PID_EA60&REV_0100)", R"(USB\VID_10C4&PID_EA60)"}, "COM12"},
      {{R"(USB\VID_10C4&PID_EA60)"}, ""},                                 // no port name (yet)
      {{}, "COM4"},                                                       // no hardware id
      {{R"(USB\VID_10C4&PID_EA61)"}, "COM7"},
  });
  ASSERT_TRUE(ports.ok()) << ports.error().text();
  std::vector<std::string> names;
  std::vector<bool> tethrins;
  for (const PortInfo& port : *ports) {
    names.push_back(port.Name);
    tethrins.push_back(usbserial::IsTethrin(port));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM12", "COM4", "COM7"}));
  EXPECT_EQ(tethrins, (std::vector<bool>{false, true, false, false}));
}

TEST(SetupApiPortFinder, AFailedEnumerationIsAnError) {
  auto ports = walk(base::Error("SetupDiGetClassDevs: error 5"));
  ASSERT_FALSE(ports.ok());
  EXPECT_EQ(ports.error().text(), "SetupDiGetClassDevs: error 5");
}

}  // namespace
}  // namespace bridge::testing
