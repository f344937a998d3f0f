// The command engine and reply pipeline on a fake port: one command on the wire at a time, claiming,
// release of the wire, unclaimed events, firmware errors and resends, the LED-off follow-up,
// timeouts, the bound on waiting for the wire, late replies and closing.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "handlers/response_json.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/line_format.h"
#include "usbserial/link_harness.h"
#include "usbserial/port_probe.h"
#include "utils/errors.h"

namespace bridge::testing {
namespace {

using usbserial::Fields;
using usbserial::SerialCommand;

using Result = base::Result<utils::Response>;

class PipelineTest : public ::testing::Test {
 protected:
  // A plugged tethrin whose port answers nothing unless a test feeds replies.
  void SetUp() override {
    h.responder = [](const std::string& w) { return w == "$BLECHECKCONNECTIONS$" ? TethrinReply(w) : std::string(); };
    port = h.Plug();
    ASSERT_TRUE(port);
    device = h.Active();
    ASSERT_TRUE(device);
    h.link.GetCallbacks().SetSerialEvent(events.Handler());
  }

  // Starts Write(command) on the I/O thread without waiting for it.
  std::future<Result> Start(SerialCommand command) {
    return StartOn(h.io, h.link.Write(std::move(command)));
  }
  // Starts Write(command) and waits until its bytes are on the wire.
  std::future<Result> Send(SerialCommand command) {
    const std::size_t before = port->Writes().size();
    auto f = Start(std::move(command));
    EXPECT_TRUE(port->WaitForWrites(before + 1));
    return f;
  }
  // Starts Write(command) and waits until the engine holds it (on the wire or queued).
  std::future<Result> Queue(SerialCommand command) {
    const std::size_t before = QueueSize();
    auto f = Start(std::move(command));
    EXPECT_TRUE(Eventually([&] { return QueueSize() > before; }));
    return f;
  }
  // Writes of `text` by the test's commands: the version probe the plug began with is not one.
  std::size_t Written(const std::string& text) {
    return port->Count(text) - (text == usbserial::kProbeCommand ? 1 : 0);
  }
  std::size_t QueueSize() { return h.OnIo([this] { return device->QueueSize(); }); }
  bool WaitsFor(const std::string& text) { return h.OnIo([&] { return device->WaitsFor(text); }); }
  void Process(const Fields& fields) { h.OnIo([&] { device->ProcessReply(fields); }); }
  static Result Get(std::future<Result>& f) {
    if (f.wait_for(5s) != std::future_status::ready) return base::Error("still waiting");
    return f.get();
  }

  Recorder events;  // before the harness, whose I/O thread reports to it
  LinkHarness h{/*verbose=*/true};
  std::shared_ptr<FakePort> port;
  std::shared_ptr<usbserial::Device> device;
};

// A command no reply answers, with a text of its own.
SerialCommand Silent(const std::string& text) {
  SerialCommand c;
  c.command = text;
  c.IsResponseMatch = usbserial::ReplyNamed("NEVER");
  return c;
}

TEST(WriteWithoutDevice, FailsAtOnceWithSerialPortClosed) {
  LinkHarness h;
  EXPECT_EQ(h.Write(usbserial::TethrinVersion()).error(), utils::SerialPortClosed);
}

TEST_F(PipelineTest, VersionReplyFreesTheWireAndAnswersTheCommand) {
  auto f = Send(usbserial::TethrinVersion());
  EXPECT_EQ(port->Writes().back(), "$VER$");
  EXPECT_TRUE(WaitsFor("$VER$"));
  port->Feed(Frame("VER,01,02,FFFD"));
  auto r = Get(f);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(handlers::EncodeResponse(*r),
            R"({"event":"GetTethrin","payload":{"status":"connected","tethrin_id":"/dev/ttyUSB0","firwmare_version":"01.02"}})");
  EXPECT_FALSE(WaitsFor("$VER$"));
  EXPECT_EQ(QueueSize(), 0u);
  // The wire is free: the next command goes out at once.
  auto next = Send(usbserial::StopDiscovery());
  port->Feed(Frame("BLESTOPDISCOVERY"));
  EXPECT_TRUE(Get(next).ok());
}

TEST_F(PipelineTest, OneCommandOnTheWireAndSendersAnsweredInQueueOrder) {
  const std::size_t base = port->Writes().size();
  auto first = Send(usbserial::TethrinVersion());
  auto second = Queue(usbserial::TethrinVersion());
  auto third = Queue(usbserial::StopDiscovery());
  EXPECT_EQ(QueueSize(), 3u);
  EXPECT_EQ(port->Writes().size(), base + 1);  // the others wait for the answer
  port->Feed(Frame("VER,01,02,FFFD"));
  ASSERT_TRUE(Get(first).ok());
  ASSERT_TRUE(port->WaitForWrites(base + 2));
  EXPECT_EQ(port->Writes().size(), base + 2);
  port->Feed(Frame(WithChecksum("VER", {"1A", "05"})));
  auto r = Get(second);
  ASSERT_TRUE(r.ok());
  EXPECT_NE(handlers::EncodeResponse(*r).find(R"("firwmare_version":"1A.05")"), std::string::npos);
  ASSERT_TRUE(port->WaitForWrites(base + 3));
  port->Feed(Frame("BLESTOPDISCOVERY"));
  EXPECT_TRUE(Get(third).ok());
  const auto writes = port->Writes();
  EXPECT_EQ(std::vector<std::string>(writes.begin() + static_cast<std::ptrdiff_t>(base), writes.end()),
            (std::vector<std::string>{"$VER$", "$VER$", "$BLESTOPDISCOVERY$"}));
}

TEST_F(PipelineTest, AnsweredCommandHoldsTheWireUntilTheProcedureCompletes) {
  SerialCommand write;
  write.command = "BLECHARWRITE,01,1E,1,20,FFC0$";
  write.IsRelease = usbserial::ReplyNamed("BLE Procedure Complete");
  write.IsResponseMatch = usbserial::ReplyNamed("Scanned");
  h.link.Router().Register("Scanned", [](usbserial::Device&, const Fields&) {
    return std::optional<utils::Response>(utils::Response("Scan"));
  });
  const std::size_t base = port->Writes().size();
  auto f = Send(write);
  auto next = Queue(usbserial::TethrinVersion());
  port->Feed(Frame("Scanned"));
  ASSERT_TRUE(Get(f).ok());
  // Answered, but the tethrin is still at work on it: the next command waits.
  EXPECT_EQ(port->Writes().size(), base + 1);
  EXPECT_EQ(QueueSize(), 1u);
  h.log.setProcessorLogging(true);
  port->Feed(Frame("BLE Procedure Complete"));
  ASSERT_TRUE(port->WaitForWrites(base + 2));
  EXPECT_EQ(port->Writes().back(), "$VER$");
  EXPECT_TRUE(h.out.Contains("[MUTEX] unlocking BLE Procedure Complete"));
  // A second completion finds nothing to free.
  Process({"BLE Procedure Complete"});
  EXPECT_TRUE(h.out.Contains("[MUTEX WARNING] avoiding unlocking an unlocked mutex {BLE Procedure Complete}"));
  EXPECT_TRUE(WaitsFor("$VER$"));
  EXPECT_TRUE(events.Items().empty());
  port->Feed(Frame("VER,01,02,FFFD"));
  EXPECT_TRUE(Get(next).ok());
}

TEST_F(PipelineTest, UnclaimedDiscoveryGoesToSerialEventAndLeavesTheCommandWaiting) {
  auto f = Send(usbserial::StartDiscovery());
  // Lumeno's service UUID in the radio's byte order, signal strength C5.
  Process(usbserial::Parameters(
      WithChecksum("DISCOVERED", {"0a1b2c3d4e5f", "411d13dac2f60ea16f4479c8a44c5089", "C5"})));
  ASSERT_EQ(events.Items().size(), 1u);
  EXPECT_EQ(events.Lines()[0],
            R"({"event":"DiscoveredPeripheral","payload":{"device_type":"lumeno","rssi":-59,"serial":"0A1B2C3D4E5F"}})");
  EXPECT_TRUE(WaitsFor("$BLESTARTDISCOVERY$"));
  port->Feed(Frame("BLESTARTDISCOVERY"));
  EXPECT_TRUE(Get(f).ok());
}

TEST_F(PipelineTest, BadChecksumResendsTheCommandOnTheWire) {
  auto f = Send(usbserial::TethrinVersion());
  port->Feed(Frame("VER,01,02,FFFE"));
  ASSERT_TRUE(Eventually([&] { return Written("$VER$") == 2; }));
  EXPECT_TRUE(h.out.Contains("[PROCESSOR] invalid checksum [VER 01 02 FFFE] command_queue: [$VER$]"));
  EXPECT_TRUE(WaitsFor("$VER$"));
  EXPECT_EQ(QueueSize(), 1u);
  port->Feed(Frame("VER,01,02,FFFD"));
  EXPECT_TRUE(Get(f).ok());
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
      {"other code resends the command on the wire", {"ERROR", "0007"}, 1, "[WARNING] uart error [ERROR 0007]. \nresending [0]\n\t[0] $VER$\n\t[1] $BLESTOPDISCOVERY$\n"},
      {"unrecognized command resends", {"Unrecognized Command"}, 1, "resending [0]"},
  };
  auto a = Send(usbserial::TethrinVersion());
  auto b = Queue(usbserial::StopDiscovery());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Written("$VER$");
    Process(c.reply);
    EXPECT_EQ(Written("$VER$"), before + c.resends);
    EXPECT_TRUE(h.out.Contains(c.line));
    EXPECT_EQ(QueueSize(), 2u);
    EXPECT_EQ(Written("$BLESTOPDISCOVERY$"), 0u);
  }
  port->Feed(Frame("VER,01,02,FFFD"));
  EXPECT_TRUE(Get(a).ok());
  ASSERT_TRUE(Eventually([&] { return Written("$BLESTOPDISCOVERY$") == 1; }));
  port->Feed(Frame("BLESTOPDISCOVERY"));
  EXPECT_TRUE(Get(b).ok());
  EXPECT_TRUE(events.Items().empty());
}

TEST_F(PipelineTest, ErrorWithoutWaitingCommandDoesNothing) {
  Process({"ERROR", "0007"});
  EXPECT_EQ(port->Writes().size(), 2u);  // only the probe and the connection check of the plug
}

TEST_F(PipelineTest, ResendLimitFailsTheCommandThatDrewTheErrorsAndItNeverGoesOutAgain) {
  auto a = Send(usbserial::TethrinVersion());
  auto b = Queue(usbserial::StopDiscovery());
  for (int i = 0; i < usbserial::kMaxResends; ++i) Process({"ERROR", "0007"});
  EXPECT_EQ(Written("$VER$"), 1u + usbserial::kMaxResends);
  Process({"ERROR", "0007"});
  EXPECT_EQ(Get(a).error(), utils::ErrFirmwareError);
  EXPECT_TRUE(h.out.Contains("giving up on $VER$ after 3 resends"));
  // The command behind it is untouched: it goes out next and draws the next errors itself.
  ASSERT_TRUE(Eventually([&] { return Written("$BLESTOPDISCOVERY$") == 1; }));
  EXPECT_TRUE(WaitsFor("$BLESTOPDISCOVERY$"));
  Process({"ERROR", "0007"});
  EXPECT_EQ(Written("$BLESTOPDISCOVERY$"), 2u);
  port->Feed(Frame("BLESTOPDISCOVERY"));
  EXPECT_TRUE(Get(b).ok());
  // Neither the errors nor a reply for it, however late, bring the failed command back.
  Process({"ERROR", "0007"});
  port->Feed(Frame("VER,01,02,FFFD"));
  auto c = Send(usbserial::StartDiscovery());
  port->Feed(Frame("BLESTARTDISCOVERY"));
  EXPECT_TRUE(Get(c).ok());
  EXPECT_EQ(Written("$VER$"), 1u + usbserial::kMaxResends);
}

TEST_F(PipelineTest, CommandCarryingAColourIsFollowedByLedOff) {
  SerialCommand write;
  write.command = "BLECHARWRITE,01,1E,1,20,FFC0$";
  write.IsRelease = usbserial::ReplyNamed("BLE Procedure Complete");
  write.IsResponseMatch = usbserial::ReplyNamed("Scanned");
  write.LedColor = true;
  h.link.Router().Register("Scanned", [](usbserial::Device&, const Fields&) {
    return std::optional<utils::Response>(utils::Response("Scan"));
  });
  auto f = Send(write);
  port->SetResponder(TethrinReply);
  port->Feed(Frame("Scanned") + Frame("BLE Procedure Complete"));
  ASSERT_TRUE(Get(f).ok());
  ASSERT_TRUE(port->WaitForWrites(4));
  EXPECT_EQ(port->Writes()[3], "RGBOFF$");
  // The RGBOFF reply answers the follow-up, so nothing reaches the clients.
  ASSERT_TRUE(Eventually([&] { return QueueSize() == 0; }));
  EXPECT_TRUE(events.Items().empty());
}

TEST_F(PipelineTest, UnknownReplyNameWarnsAndChangesNothing) {
  Process(usbserial::Parameters("FOO,12,FFEE"));
  EXPECT_TRUE(h.out.Contains("[WARNING]: no serial handler {FOO}"));
  EXPECT_TRUE(events.Items().empty());
}

TEST_F(PipelineTest, ShortRepliesAreIgnoredWithAWarning) {
  const std::string replies[] = {"VER,0", "VER", "DISCOVERED,0",
                                 WithChecksum("DISCOVERED", {"0A", "00", ""})};
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    Process(usbserial::Parameters(reply));
  }
  EXPECT_EQ(h.out.Count("[WARNING] short reply"), 4u);
  EXPECT_TRUE(events.Items().empty());
}

TEST_F(PipelineTest, SilentTethrinTimesOutAndFreesTheWire) {
  auto f = Send(usbserial::TethrinVersion());
  EXPECT_EQ(Get(f).error(), utils::ErrCommandTimedOut);
  EXPECT_FALSE(WaitsFor("$VER$"));
  EXPECT_EQ(QueueSize(), 0u);
  // Should the silent one's answer still come before anything later is answered, it is dropped
  // as late; the next command has its own answer.
  auto next = Send(usbserial::StopDiscovery());
  port->Feed(Frame("VER,01,02,FFFD"));
  EXPECT_TRUE(Eventually([&] { return h.OnIo([&] { return device->LateRepliesDropped(); }) == 1u; }));
  port->Feed(Frame("BLESTOPDISCOVERY"));
  EXPECT_TRUE(Get(next).ok());
  // Once a later command has its answer, the tethrin (answering in order) will not answer the
  // silent one: the same query again has its own answer.
  port->SetResponder(TethrinReply);
  EXPECT_TRUE(h.Write(usbserial::TethrinVersion()).ok());
  EXPECT_TRUE(events.Items().empty());
}

TEST_F(PipelineTest, ADeadlineThatExpiredBeforeItWasArmedAgainIsNotANewTimeout) {
  auto f = Send(usbserial::TethrinVersion());
  // The I/O thread is busy past the deadline, so the expiry is queued behind the error reply
  // whose resend arms the deadline again.
  h.OnIo([&] {
    std::this_thread::sleep_for(350ms);
    asio::post(h.io, [&] { device->ProcessReply({"ERROR", "0007"}); });
  });
  ASSERT_TRUE(Eventually([&] { return Written("$VER$") == 2; }));
  port->Feed(Frame("VER,01,02,FFFD"));
  auto r = Get(f);
  EXPECT_TRUE(r.ok()) << r.error().text();
}

TEST_F(PipelineTest, AFinishedCommandIsNotKeptAlive) {
  // The deadline of a finished command, and with it the command and its answer, goes at once
  // instead of up to one timeout later.
  auto f = Send(usbserial::TethrinVersion());
  port->Feed(Frame("VER,01,02,FFFD"));
  ASSERT_TRUE(Get(f).ok());
  EXPECT_EQ(h.OnIo([&] { return device->LiveCommands(); }), 0u);
  // The same for a command answered before the tethrin released it.
  SerialCommand write;
  write.command = "BLECHARWRITE,01,1E,1,20,FFC0$";
  write.IsRelease = usbserial::ReplyNamed("BLE Procedure Complete");
  write.IsResponseMatch = usbserial::ReplyNamed("BLE_CHAR_OK");
  h.link.Router().Register("BLE_CHAR_OK", [](usbserial::Device&, const Fields&) {
    return std::optional<utils::Response>(utils::Response("Scan"));
  });
  auto w = Send(write);
  port->Feed(Frame("BLE_CHAR_OK") + Frame("BLE Procedure Complete"));
  ASSERT_TRUE(Get(w).ok());
  EXPECT_TRUE(Eventually([&] { return h.OnIo([&] { return device->LiveCommands(); }) == 0u; }, 100ms));
}

TEST_F(PipelineTest, LateReplyOfATimedOutCommandIsDroppedAndCounted) {
  auto f = Send(usbserial::TethrinVersion());
  EXPECT_EQ(Get(f).error(), utils::ErrCommandTimedOut);
  auto next = Send(usbserial::StopDiscovery());
  // The version reply comes late, while the next command is on the wire.
  port->Feed(Frame("VER,01,02,FFFD"));
  ASSERT_TRUE(Eventually([&] { return h.OnIo([&] { return device->LateRepliesDropped(); }) == 1; }));
  EXPECT_TRUE(h.out.Contains("[WARNING] dropping late reply [VER 01 02 FFFD] to timed-out command $VER$"));
  EXPECT_TRUE(WaitsFor("$BLESTOPDISCOVERY$"));
  port->Feed(Frame("BLESTOPDISCOVERY"));
  EXPECT_TRUE(Get(next).ok());
  EXPECT_TRUE(events.Items().empty());
}

TEST_F(PipelineTest, AnAbandonedCommandHoldsTheWireNoLongerThanItsTimeout) {
  // A listing whose ending reply never comes.
  auto listing = Send(Silent("BLELISTCHARS,01,FFFF$"));
  port->SetResponder(TethrinReply);
  auto r = h.Write(usbserial::TethrinVersion());
  EXPECT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(Get(listing).error(), utils::ErrCommandTimedOut);
}

TEST_F(PipelineTest, CommandThatWaitsTooLongForTheWireFailsAndIsNeverWritten) {
  // Each silent command holds the wire for one timeout; the waiting bound is six. Those queued
  // behind more than six can only fail in the queue.
  constexpr int kCommands = 9;
  std::vector<std::future<Result>> results;
  h.OnIo([&] {
    for (int i = 0; i < kCommands; ++i) {
      results.push_back(StartOn(h.io, h.link.Write(Silent(fmt::format("$SILENT{}$", i)))));
    }
  });
  for (auto& r : results) EXPECT_EQ(Get(r).error(), utils::ErrCommandTimedOut);
  for (int i = 7; i < kCommands; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Written(fmt::format("$SILENT{}$", i)), 0u);
    EXPECT_TRUE(h.out.Contains(fmt::format("[WRITE] $SILENT{}$ waited too long for the tethrin", i)));
  }
  // The wire is free once more, and nothing of the failed ones follows the next command.
  port->SetResponder(TethrinReply);
  EXPECT_TRUE(h.Write(usbserial::TethrinVersion()).ok());
  EXPECT_TRUE(h.tasks.waitIdle(3s));
  for (int i = 7; i < kCommands; ++i) EXPECT_EQ(Written(fmt::format("$SILENT{}$", i)), 0u);
}

TEST_F(PipelineTest, CloseWakesEveryWaitingSender) {
  auto a = Send(usbserial::TethrinVersion());
  std::vector<std::future<Result>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(Queue(usbserial::StopDiscovery()));
  ASSERT_EQ(QueueSize(), 4u);
  port->Unplug();
  EXPECT_EQ(Get(a).error(), utils::SerialPortClosed);
  for (auto& w : waiting) EXPECT_EQ(Get(w).error(), utils::SerialPortClosed);
  EXPECT_FALSE(h.OnIo([&] { return device->IsOpen(); }));
  EXPECT_EQ(QueueSize(), 0u);
  EXPECT_TRUE(Eventually([&] { return h.out.Contains("[RX WARNING] Input/output error open: false"); }));
  // A closed device takes no more commands.
  EXPECT_EQ(h.Run(device->Submit(usbserial::TethrinVersion())).error(), utils::SerialPortClosed);
}

TEST_F(PipelineTest, GarbageStrayEtxAndBadChecksumsNeverStopLaterFrames) {
  port->Feed(std::string("\x03junk\x03") + Frame("VER,01,02,0") + "noise");
  port->Feed(std::string(1, '\x02'));  // an unfinished frame start, replaced by the next one
  port->Feed(Frame(WithChecksum("DISCOVERED", {"0A1B", "00", "C5"})).substr(0, 5));
  port->Feed(Frame(WithChecksum("DISCOVERED", {"0A1B", "00", "C5"})).substr(5));
  ASSERT_TRUE(events.WaitFor(1));
  EXPECT_NE(events.Lines()[0].find(R"("serial":"0A1B")"), std::string::npos);
}

// A flood of commands (clients that send many lines and leave) is bounded: beyond the queue's
// bound a command is answered "ek-adapter-busy" at once and never written, and what is queued
// still goes out in order once the tethrin answers.
TEST_F(PipelineTest, CommandsBeyondTheQueueBoundAreAnsweredBusyAtOnce) {
  auto first = Send(Silent("FIRST$"));
  h.OnIo([&] {
    for (std::size_t i = 0; i < usbserial::kMaxQueuedCommands; ++i) device->SubmitDetached(Silent("Q$"), false);
  });
  EXPECT_EQ(QueueSize(), usbserial::kMaxQueuedCommands + 1);
  EXPECT_EQ(h.Write(Silent("ONE MORE$")).error(), utils::ErrAdapterBusy);
  EXPECT_EQ(Written("ONE MORE$"), 0u);
  // A long command counts by its bytes as well.
  EXPECT_EQ(h.Write(Silent(std::string(usbserial::kMaxQueuedBytes, 'x'))).error(), utils::ErrAdapterBusy);
  h.OnIo([&] { device->Close(); });
  EXPECT_EQ(Get(first).error(), utils::SerialPortClosed);
}

}  // namespace
}  // namespace bridge::testing
