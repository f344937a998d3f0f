// GETTETHRIN and the discovery commands against a scripted tethrin on a fake port, and the event
// forwarding wrappers.
#include <gtest/gtest.h>

#include "handlers/response_json.h"
#include "handlers/adapter_commands.h"
#include "handlers/command_services.h"
#include "handlers/event_forwarding.h"
#include "usbserial/line_format.h"
#include "usbserial/link_harness.h"
#include "usbserial/tethrin_info.h"
#include "support/run_sync.h"

namespace bridge::testing {
namespace {

// Runs client commands through the real router against a scripted tethrin and compares the encoded
// replies byte for byte with the text written to the port. The fixture covers commands and
// collects what each one broadcasts. The EventForwarding tests leave the router out: they register
// a Recorder on the link and then plug, unplug or feed in replies to see which events clients get.
class AdapterCommandsTest : public ::testing::Test {
 protected:
  // Runs one client command through the router and returns what it broadcast.
  std::vector<std::string> Run(const std::string& name) {
    std::vector<std::string> sent;
    utils::SocketResponse response(name, [&](const utils::Response& r) { sent.push_back(handlers::EncodeResponse(r)); });
    const handlers::Command command(name, "");
    RunSync(h.io, RunCommand(commands.router, command, response));
    return sent;
  }

  LinkHarness h;
  TestCommands commands{h.link, h.log, h.tasks};
};

TEST_F(AdapterCommandsTest, WithoutTethrin) {
  const struct {
    const char* command;
    const char* reply;
  } cases[] = {
      {"GETTETHRIN", R"({"event":"GETTETHRIN","payload":{"status":"disconnected"}})"},
      {"getTethrin", R"({"event":"getTethrin","payload":{"status":"disconnected"}})"},
      {"STARTBLUETOOTHDISCOVERY", R"({"event":"STARTBLUETOOTHDISCOVERY","error_code":"serial port closed"})"},
      {"STOPBLUETOOTHDISCOVERY", R"({"event":"STOPBLUETOOTHDISCOVERY","error_code":"serial port closed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Run(c.command), std::vector<std::string>{c.reply});
  }
}

TEST_F(AdapterCommandsTest, GetTethrinAsksForTheFirmwareVersion) {
  // The path given here comes back as tethrin_id; the version is the scripted tethrin's answer to
  // $VER$.
  h.Plug("/dev/ttyUSB7");
  EXPECT_EQ(Run("GETTETHRIN"),
            std::vector<std::string>{
                R"({"event":"GETTETHRIN","payload":{"status":"connected","tethrin_id":"/dev/ttyUSB7","firwmare_version":"01.02"}})"});
}

TEST_F(AdapterCommandsTest, DiscoveryStartLightsTheLedPurpleAndStopSwitchesItOff) {
  auto port = h.Plug();
  EXPECT_EQ(Run("STARTBLUETOOTHDISCOVERY"),
            std::vector<std::string>{R"({"event":"STARTBLUETOOTHDISCOVERY"})"});
  EXPECT_EQ(Run("STOPBLUETOOTHDISCOVERY"),
            std::vector<std::string>{R"({"event":"STOPBLUETOOTHDISCOVERY"})"});
  // The first two writes belong to the plug. After them each command sends its discovery text
  // before its LED text.
  EXPECT_EQ(port->Writes(), (std::vector<std::string>{"$VER$", "$BLECHECKCONNECTIONS$", "$BLESTARTDISCOVERY$",
                                                       "RGBON,3B, A,48,FF73$", "$BLESTOPDISCOVERY$",
                                                       "RGBOFF$"}));
}

TEST_F(AdapterCommandsTest, LedFailureIsReportedOnlyWhenStopping) {
  auto port = h.Plug();
  // A tethrin that acknowledges discovery but never the LED commands.
  port->SetResponder([](const std::string& w) {
    // An empty answer means the tethrin stays quiet, so LED commands run into the timeout while
    // discovery is acknowledged as usual.
    return w.rfind("RGB", 0) == 0 ? std::string() : TethrinReply(w);
  });
  EXPECT_EQ(Run("STARTBLUETOOTHDISCOVERY"),
            std::vector<std::string>{R"({"event":"STARTBLUETOOTHDISCOVERY"})"});
  EXPECT_EQ(Run("STOPBLUETOOTHDISCOVERY"),
            std::vector<std::string>{R"({"event":"STOPBLUETOOTHDISCOVERY","error_code":"ek-command-timed-out"})"});
}

TEST(EventForwarding, StatusWrapperCompletesAConnectedTethrinAndPassesTheRestOn) {
  Recorder clients;  // before the harness: its I/O thread reports here until it stops
  LinkHarness h;
  int corrections = 0;
  handlers::ForwardingHooks hooks;
  hooks.tethrinAdopted = [&](const usbserial::BluetoothDevices&) { ++corrections; };
  handlers::RegisterCallback(h.link, clients.Handler(), hooks);

  auto port = h.Plug("/dev/ttyUSB2");
  ASSERT_EQ(clients.Items().size(), 1u);
  EXPECT_EQ(clients.Lines()[0],
            R"({"event":"GetTethrin","payload":{"status":"connected","tethrin_id":"/dev/ttyUSB2","firwmare_version":"01.02"}})");
  // The pair appears twice: once from adopting the port, once from the wrapper completing the
  // status before it passes it on.
  EXPECT_EQ(port->Writes(), (std::vector<std::string>{"$VER$", "$BLECHECKCONNECTIONS$", "$VER$", "$BLECHECKCONNECTIONS$"}));
  EXPECT_EQ(corrections, 1);

  // With no ports listed, one monitor pass run by hand notices the loss, so the test need not wait
  // for a background monitor.
  h.SetPorts({});
  RunSync(h.io, h.link.MonitorPass());
  ASSERT_EQ(clients.Items().size(), 2u);
  EXPECT_EQ(clients.Lines()[1],
            R"({"event":"GetTethrin","error_code":"ek-serial-disconnected","payload":{"status":"disconnected"}})");
  EXPECT_EQ(corrections, 1);
}

TEST(EventForwarding, EventWrapperForwardsEveryUnclaimedResponse) {
  Recorder clients;
  LinkHarness h;
  handlers::RegisterCallback(h.link, clients.Handler());
  auto port = h.Plug();
  const auto device = h.link.ActiveDevice();
  // The replies go straight into the device on the I/O thread. No command is waiting for them, so
  // they count as unclaimed and become events.
  OnIo(h.io, [&] {
    device->ProcessReply({"BLESTARTDISCOVERY"});
    // C5 is the signal strength as a signed byte: 0xC5 = 197, and 197 - 256 = -59, the rssi
    // expected below. Type 00 comes out as an empty device_type.
    device->ProcessReply(usbserial::Parameters(WithChecksum("DISCOVERED", {"AB12", "00", "C5"})));
  });
  ASSERT_TRUE(clients.WaitFor(3));  // the plug, then the two events
  EXPECT_EQ(clients.Lines()[1], R"({"event":"StartBluetoothDiscovery"})");
  EXPECT_EQ(clients.Lines()[2],
            R"({"event":"DiscoveredPeripheral","payload":{"device_type":"","rssi":-59,"serial":"AB12"}})");
}

}  // namespace
}  // namespace bridge::testing
