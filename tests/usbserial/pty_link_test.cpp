// The real serial code on a pseudo-terminal against the simulated tethrin: plug, unplug and
// replug through a fixed path, a silent adapter, an unplug while commands wait, and line noise.
#include <gtest/gtest.h>

#include <future>

#include "handlers/response_json.h"
#include "usbserial/sim_harness.h"
#include "utils/errors.h"

namespace bridge::testing {
namespace {

class PtyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.ClaimConnectionCheck();
    h.link.GetCallbacks().SetDeviceStatusChange(status.StatusHandler());
    ASSERT_TRUE(h.sim.start().ok());
  }
  // Starts the monitor and waits for the tethrin to be adopted.
  void Adopt() {
    h.link.StartMonitor();
    ASSERT_TRUE(status.WaitFor(1));
    ASSERT_TRUE(h.Active());
  }

  Recorder status;  // before the harness, whose I/O thread reports to it
  SimHarness h;
};

TEST_F(PtyLinkTest, PlugUnplugAndReplugAreEachAnnouncedOnce) {
  Adopt();
  EXPECT_EQ(status.Lines()[0],
            R"({"event":"GetTethrin","payload":{"status":"connected","tethrin_id":")" + h.Path() + R"("}})");

  h.sim.unplug();
  ASSERT_TRUE(status.WaitFor(2));
  EXPECT_EQ(status.Lines()[1],
            R"({"event":"GetTethrin","error_code":"ek-serial-disconnected","payload":{"status":"disconnected"}})");
  EXPECT_FALSE(h.Active());
  EXPECT_EQ(h.Write(usbserial::TethrinVersion()).error(), utils::SerialPortClosed);

  ASSERT_TRUE(h.sim.replug().ok());
  ASSERT_TRUE(status.WaitFor(3));
  EXPECT_EQ(status.Lines()[2], status.Lines()[0]);
  auto version = h.Write(usbserial::TethrinVersion());
  EXPECT_TRUE(version.ok()) << version.error().text();

  h.link.Stop();
  EXPECT_EQ(status.Items().size(), 3u);
}

TEST_F(PtyLinkTest, SilentAdapterTimesOutAndTheNextCommandWorks) {
  Adopt();
  h.sim.setSilent(true);
  EXPECT_EQ(h.Write(usbserial::TethrinVersion()).error(), utils::ErrCommandTimedOut);
  h.sim.setSilent(false);
  h.sim.tethrin().setFirmwareVersion("02", "07");
  // A command of another kind is answered at once. Its answer shows that the tethrin dropped the
  // silent query (it answers in order), so the same query again has its own answer.
  EXPECT_TRUE(h.Write(usbserial::StopDiscovery()).ok());
  auto r = h.Write(usbserial::TethrinVersion());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(handlers::EncodeResponse(*r).find(R"("firwmare_version":"02.07")"), std::string::npos);
}

TEST_F(PtyLinkTest, UnplugWakesEveryWaitingSender) {
  Adopt();
  h.sim.setSilent(true);
  std::vector<std::future<base::Result<utils::Response>>> senders;
  for (int i = 0; i < 3; ++i) {
    senders.push_back(StartOn(h.io, h.link.Write(usbserial::TethrinVersion())));
  }
  const auto device = h.Active();
  ASSERT_TRUE(Eventually([&] { return OnIo(h.io, [&] { return device->QueueSize(); }) == 3; }));
  h.sim.unplug();
  for (auto& s : senders) {
    ASSERT_EQ(s.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(s.get().error(), utils::SerialPortClosed);
  }
  // The reader ended with the unplug rather than reading again.
  EXPECT_TRUE(Eventually([&] { return !OnIo(h.io, [&] { return device->IsOpen(); }); }));
  EXPECT_TRUE(h.out.Contains("[RX WARNING]"));
}

TEST_F(PtyLinkTest, NoiseAndBadFramesNeverStopLaterReplies) {
  Adopt();
  h.sim.injectBeforeNextFrame(std::string("\x03garbage\x02half"));
  EXPECT_TRUE(h.Write(usbserial::TethrinVersion()).ok());
  h.sim.sendRaw(Frame("VER,01,02,0") + "\x03\x03" + Frame("RGBOFF"));
  EXPECT_TRUE(h.Write(usbserial::TethrinVersion()).ok());
}

}  // namespace
}  // namespace bridge::testing
