// The command queue and reply pipeline on a fake port: claiming, lock release, unclaimed events,
// firmware errors and resends, the LED-off follow-up, timeouts and closing.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "usbserial/led.h"
#include "usbserial/line_format.h"
#include "usbserial/link_harness.h"
#include "usbserial/prepared_commands.h"
#include "utils/errors.h"

namespace bridge::testing {
namespace {

using usbserial::Fields;
using usbserial::SerialCommand;

class PipelineTest : public ::testing::Test {
 protected:
  // A plugged tethrin whose port answers nothing unless a test feeds replies.
  void SetUp() override {
    h.responder = [this](const std::string& w) { return w == "$BLECHECKCONNECTIONS$" ? TethrinReply(w) : std::string(); };
    port = h.Plug();
    ASSERT_TRUE(port);
    device = h.link.ActiveDevice();
    ASSERT_TRUE(device);
    events = std::make_shared<Recorder>();
    h.link.GetCallbacks().SetSerialEvent(events->Handler());
  }

  // Starts Write(command) on a thread of its own and waits until its bytes are on the wire.
  std::future<base::Result<utils::Response>> Send(SerialCommand command) {
    const std::size_t before = port->Writes().size();
    auto f = std::async(std::launch::async, [this, command] { return h.link.Write(command); });
    EXPECT_TRUE(port->WaitForWrites(before + 1));
    return f;
  }
  std::size_t Written(const std::string& text) {
    std::size_t n = 0;
    for (const auto& w : port->Writes()) n += (w == text);
    return n;
  }

  LinkHarness h{/*verbose=*/true};
  std::shared_ptr<FakePort> port;
  std::shared_ptr<usbserial::Device> device;
  std::shared_ptr<Recorder> events;
};

TEST(WriteWithoutDevice, FailsAtOnceWithSerialPortClosed) {
  LinkHarness h;
  auto r = h.link.Write(usbserial::TethrinVersion());
  EXPECT_EQ(r.error(), utils::SerialPortClosed);
}

TEST_F(PipelineTest, VersionReplyReleasesLockAndClaimsTheCommand) {
  auto f = Send(usbserial::TethrinVersion());
  EXPECT_EQ(port->Writes().back(), "$VER$");
  EXPECT_TRUE(device->Lock().IsLocked());
  port->Feed(Frame("VER,01,02,FFFD"));
  auto r = f.get();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Bytes(),
            R"({"event":"GetTethrin","payload":{"status":"connected","tethrin_id":"/dev/ttyUSB0","firwmare_version":"01.02"}})");
  EXPECT_FALSE(device->Lock().IsLocked());
  EXPECT_EQ(device->QueueSize(), 0u);
}

TEST_F(PipelineTest, TwoSendersAreAnsweredInQueueOrder) {
  auto first = Send(usbserial::TethrinVersion());
  auto second = std::async(std::launch::async, [this] { return h.link.Write(usbserial::TethrinVersion()); });
  ASSERT_TRUE(Eventually([&] { return device->QueueSize() == 2; }));
  port->Feed(Frame("VER,01,02,FFFD"));
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(port->WaitForWrites(3));  // the second goes out once the lock is free
  port->Feed(Frame(WithCheckSum("VER", {"1A", "05"})));
  auto r = second.get();
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->Bytes().find(R"("firwmare_version":"1A.05")"), std::string::npos);
}

TEST_F(PipelineTest, ProcedureCompleteReleasesWithoutClaiming) {
  (void)device->WriteBytes("BLECHARREAD,01,1E,FFE1$");
  ASSERT_TRUE(device->Lock().IsLocked());
  device->ProcessReply({"BLE Procedure Complete"});
  EXPECT_FALSE(device->Lock().IsLocked());
  EXPECT_TRUE(events->Items().empty());

  h.log.setProcessorLogging(true);
  device->ProcessReply({"BLE Procedure Complete"});
  EXPECT_TRUE(h.out.Contains("[MUTEX WARNING] avoiding unlocking an unlocked mutex {BLE Procedure Complete}"));
}

TEST_F(PipelineTest, UnclaimedDiscoveryGoesToSerialEventAndKeepsTheLock) {
  (void)device->WriteBytes("$BLESTARTDISCOVERY$");
  // Lumeno's service UUID in the radio's byte order, signal strength C5.
  device->ProcessReply(usbserial::Parameters(
      WithCheckSum("DISCOVERED", {"0a1b2c3d4e5f", "411d13dac2f60ea16f4479c8a44c5089", "C5"})));
  ASSERT_EQ(events->Items().size(), 1u);
  EXPECT_EQ(events->Lines()[0],
            R"({"event":"DiscoveredPeripheral","payload":{"device_type":"lumeno","rssi":-59,"serial":"0A1B2C3D4E5F"}})");
  EXPECT_TRUE(device->Lock().IsLocked());
}

TEST_F(PipelineTest, BadChecksumResendsTheHeadAndKeepsItQueued) {
  auto f = Send(usbserial::TethrinVersion());
  port->Feed(Frame("VER,01,02,FFFE"));
  ASSERT_TRUE(port->WaitForWrites(3));
  EXPECT_EQ(Written("$VER$"), 2u);
  EXPECT_TRUE(h.out.Contains("[PROCESSOR] invalid checksum [VER 01 02 FFFE] command_queue: [$VER$]"));
  EXPECT_TRUE(device->Lock().IsLocked());
  EXPECT_EQ(device->QueueSize(), 1u);
  port->Feed(Frame("VER,01,02,FFFD"));
  EXPECT_TRUE(f.get().ok());
}

TEST_F(PipelineTest, FirmwareErrors) {
  struct Case {
    const char* name;
    Fields reply;
    std::size_t resends;
    const char* line;
  };
  const Case cases[] = {
      {"code 0101 asks for an unplug", {"ERROR", "0101"}, 0, "Bad Error. Unplug the usb tethrin"},
      {"longer code ending 0101", {"ERROR", "FF0101"}, 0, "Bad Error. Unplug the usb tethrin"},
      {"other code resends the head", {"ERROR", "0007"}, 1, "[WARNING] uart error [ERROR 0007]. \nresending [0]\n\t[0] $VER$\n\t[1] $BLESTOPDISCOVERY$\n"},
      {"unrecognized command resends", {"Unrecognized Command"}, 1, "resending [0]"},
  };
  auto a = Send(usbserial::TethrinVersion());
  auto b = std::async(std::launch::async, [this] { return h.link.Write(usbserial::StopDiscovery()); });
  ASSERT_TRUE(Eventually([&] { return device->QueueSize() == 2; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Written("$VER$");
    device->ProcessReply(c.reply);
    EXPECT_EQ(Written("$VER$"), before + c.resends);
    EXPECT_TRUE(h.out.Contains(c.line));
    EXPECT_EQ(device->QueueSize(), 2u);
    EXPECT_TRUE(device->Lock().IsLocked());
  }
  port->Feed(Frame("VER,01,02,FFFD"));
  EXPECT_TRUE(a.get().ok());
  ASSERT_TRUE(port->WaitForWrites(4));
  port->Feed(Frame("BLESTOPDISCOVERY"));
  EXPECT_TRUE(b.get().ok());
  EXPECT_TRUE(events->Items().empty());
}

TEST_F(PipelineTest, ErrorWithoutWaitingCommandDoesNothing) {
  device->ProcessReply({"ERROR", "0007"});
  EXPECT_EQ(port->Writes().size(), 1u);  // only the connection check of the plug
}

TEST_F(PipelineTest, ResendsAreBoundedThenTheCommandFails) {
  auto f = Send(usbserial::TethrinVersion());
  for (int i = 0; i < usbserial::kMaxResends; ++i) device->ProcessReply({"ERROR", "0007"});
  EXPECT_EQ(Written("$VER$"), 1u + usbserial::kMaxResends);
  device->ProcessReply({"ERROR", "0007"});
  auto r = f.get();
  EXPECT_EQ(r.error(), utils::ErrFirmwareError);
  EXPECT_FALSE(device->Lock().IsLocked());
  EXPECT_EQ(Written("$VER$"), 1u + usbserial::kMaxResends);
}

TEST_F(PipelineTest, CommandCarryingAColourIsFollowedByLedOff) {
  SerialCommand write;
  write.command = "BLECHARWRITE,01,1E,1,20,FFC0$";
  write.IsResponseMatch = usbserial::ReplyNamed("Scanned");
  write.LedColor = utils::Cyan;
  h.link.Router().Register("Scanned", [](usbserial::Device&, const Fields&) {
    return std::optional<utils::Response>(utils::Response("Scan"));
  });
  auto f = Send(write);
  port->SetResponder(TethrinReply);
  port->Feed(Frame("Scanned") + Frame("BLE Procedure Complete"));
  ASSERT_TRUE(f.get().ok());
  ASSERT_TRUE(port->WaitForWrites(3));
  EXPECT_EQ(port->Writes()[2], "RGBOFF$");
  // The RGBOFF reply claims the follow-up, so nothing reaches the clients.
  ASSERT_TRUE(h.tasks.waitIdle(3s));
  EXPECT_TRUE(events->Items().empty());
  EXPECT_EQ(device->QueueSize(), 0u);
}

TEST_F(PipelineTest, UnknownReplyNameWarnsAndChangesNothing) {
  device->ProcessReply(usbserial::Parameters("FOO,12,FFEE"));
  EXPECT_TRUE(h.out.Contains("[WARNING]: no serial handler {FOO}"));
  EXPECT_TRUE(events->Items().empty());
}

TEST_F(PipelineTest, ShortRepliesAreIgnoredWithAWarning) {
  const std::string replies[] = {"VER,0", "VER", "DISCOVERED,0",
                                 WithCheckSum("DISCOVERED", {"0A", "00", ""})};
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    device->ProcessReply(usbserial::Parameters(reply));
  }
  EXPECT_EQ(h.out.Count("[WARNING] short reply"), 4u);
  EXPECT_TRUE(events->Items().empty());
}

TEST_F(PipelineTest, SilentTethrinTimesOutAndReleasesTheLock) {
  auto f = Send(usbserial::TethrinVersion());
  auto r = f.get();
  EXPECT_EQ(r.error(), utils::ErrCommandTimedOut);
  EXPECT_FALSE(device->Lock().IsLocked());
  EXPECT_EQ(device->QueueSize(), 0u);
  // Once the tethrin answers again, the next command works.
  port->SetResponder(TethrinReply);
  EXPECT_TRUE(h.link.Write(usbserial::TethrinVersion()).ok());
}

TEST_F(PipelineTest, LockWaitIsBoundedAndAnAbandonedHoldIsTakenOver) {
  // A write outside the queue whose ending reply never comes.
  (void)device->WriteBytes("BLELISTCHARS,01,FFFF$");
  port->SetResponder(TethrinReply);
  auto r = h.link.Write(usbserial::TethrinVersion());
  EXPECT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(h.out.Contains("[MUTEX WARNING] taking over"));
}

TEST_F(PipelineTest, CloseWakesEveryWaitingSender) {
  auto a = Send(usbserial::TethrinVersion());
  std::vector<std::future<base::Result<utils::Response>>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::async(std::launch::async, [this] { return h.link.Write(usbserial::StopDiscovery()); }));
  }
  ASSERT_TRUE(Eventually([&] { return device->QueueSize() == 4; }));
  port->Unplug();
  EXPECT_EQ(a.get().error(), utils::SerialPortClosed);
  for (auto& w : waiting) EXPECT_EQ(w.get().error(), utils::SerialPortClosed);
  EXPECT_FALSE(device->IsOpen());
  EXPECT_EQ(device->QueueSize(), 0u);
  EXPECT_TRUE(h.out.Contains("[RX WARNING] Input/output error open: false"));
  // A closed device takes no more commands.
  EXPECT_EQ(device->Submit(usbserial::TethrinVersion()).error(), utils::SerialPortClosed);
}

TEST_F(PipelineTest, GarbageStrayEtxAndBadChecksumsNeverStopLaterFrames) {
  port->Feed(std::string("\x03junk\x03") + Frame("VER,01,02,0") + "noise");
  port->Feed(std::string(1, '\x02'));  // an unfinished frame start, replaced by the next one
  port->Feed(Frame(WithCheckSum("DISCOVERED", {"0A1B", "00", "C5"})).substr(0, 5));
  port->Feed(Frame(WithCheckSum("DISCOVERED", {"0A1B", "00", "C5"})).substr(5));
  ASSERT_TRUE(events->WaitFor(1));
  EXPECT_NE(events->Lines()[0].find(R"("serial":"0A1B")"), std::string::npos);
}

}  // namespace
}  // namespace bridge::testing
