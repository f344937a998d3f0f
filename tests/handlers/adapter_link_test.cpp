// The tethrin's arrival and departure as clients see them, with the real serial code on a
// pseudo-terminal behind a fixed port path and the simulated tethrin on the other side.
#include <gtest/gtest.h>

#include "handlers/event_forwarding.h"
#include "usbserial/sim_harness.h"

namespace bridge::testing {
namespace {

TEST(AdapterLink, PlugUnplugAndReplugReachClientsOnceEach) {
  SimHarness h;
  h.ClaimConnectionCheck();
  h.sim.tethrin().setFirmwareVersion("04", "11");
  Recorder clients;
  handlers::RegisterCallback(h.link, clients.Handler());
  ASSERT_TRUE(h.sim.start().ok());
  h.link.StartMonitor();

  const std::string connected = R"({"event":"GetTethrin","payload":{"status":"connected","tethrin_id":")" +
                                h.Path() + R"(","firwmare_version":"04.11"}})";
  const std::string disconnected =
      R"({"event":"GetTethrin","error_code":"ek-serial-disconnected","payload":{"status":"disconnected"}})";

  ASSERT_TRUE(clients.WaitFor(1));
  EXPECT_EQ(clients.Lines()[0], connected);
  EXPECT_EQ(h.sim.commands().texts(),
            (std::vector<std::string>{"$VER$", "$BLECHECKCONNECTIONS$", "$VER$", "$BLECHECKCONNECTIONS$"}));

  h.sim.unplug();
  ASSERT_TRUE(clients.WaitFor(2));
  EXPECT_EQ(clients.Lines()[1], disconnected);

  ASSERT_TRUE(h.sim.replug().ok());
  ASSERT_TRUE(clients.WaitFor(3));
  EXPECT_EQ(clients.Lines()[2], connected);

  h.link.Stop();
  EXPECT_EQ(clients.Lines(), (std::vector<std::string>{connected, disconnected, connected}));
}

}  // namespace
}  // namespace bridge::testing
