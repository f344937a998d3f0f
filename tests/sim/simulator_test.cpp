// The threaded simulator over an in-memory link: ordering, wire faults, events and replug, seen
// from the service's end of the link.
#include "sim/simulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "sim/memory_link.h"
#include "sim/sim_test_util.h"
#include "usbserial/adapter_protocol.h"

namespace bridge::sim {
namespace {

using namespace bridge::sim::testing;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Writes command text into one end of an in-memory link while the simulator runs, and parses the
// bytes that come back into field lists. Both sides work at the same time, so a test that relies
// on an earlier command having been taken first waits for its reply or its entry in the command
// log. Button and link events share the byte stream with replies, so the four connect replies are
// read off before events are checked.
constexpr std::string_view kLumeno = "0A1B2C3D4E5F";

// Reads frames from the service's end as the service would.
class PortReader {
 public:
  explicit PortReader(std::shared_ptr<MemoryPort> port) : port_(std::move(port)) {}

  // Tries the buffer before looking at the clock, so a frame already received is returned even
  // when the time is up. A failed read also gives nullopt, so the caller cannot tell an ended port
  // from a timeout.
  std::optional<Fields> next(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto msg = usbserial::ExtractMessage(buffer_, quietLog())) return usbserial::Parameters(*msg);
      // The cast cuts down to whole milliseconds: with 0.4 ms left this is 0 and the wait ends.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      auto bytes = port_->read(left);
      if (!bytes.ok()) return std::nullopt;
      buffer_ += *bytes;
      raw_ += *bytes;
    }
  }
  // Stops at the first missing frame, so a lost reply costs one timeout and shows up as a short
  // list.
  std::vector<std::string> nextNames(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
      auto r = next();
      if (!r) break;
      out.push_back(r->front());
    }
    return out;
  }
  const std::string& raw() const { return raw_; }

 private:
  std::shared_ptr<MemoryPort> port_;
  std::string buffer_;
  std::string raw_;
};

class SimulatorTest : public ::testing::Test {
 protected:
  SimulatorTest() : sim(links.opener()) {
    sim.tethrin().addPeripheral(Peripheral(PeripheralKind::Lumeno, std::string(kLumeno)));
    EXPECT_TRUE(sim.start().ok());
  }
  // Asks for the port on each call, so after a replug the bytes go to the new one. A failed assert
  // leaves only this method; the test itself runs on.
  void write(std::string_view bytes) { ASSERT_TRUE(links.port()->write(bytes).ok()); }

  // Must stay declared before sim, which is built from its opener; it is then also destroyed after
  // sim.
  MemoryLinkOpener links;
  Simulator sim;
};

TEST_F(SimulatorTest, RepliesArriveInOrderForSplitCommands) {
  PortReader reader(links.port());
  write("$VE");
  write("R$");
  EXPECT_EQ(reader.next(), (Fields{"VER", "01", "02", "FFFD"}));
  const std::string connect = usbserial::ConnectText(kLumeno);
  write(connect.substr(0, 7));
  write(connect.substr(7));
  EXPECT_THAT(reader.nextNames(4), ElementsAre("BLECONNECT", "BLE CONNECTED", "BLELISTDISCOVERY",
                                               "BLE Procedure Complete"));
  EXPECT_TRUE(sim.commands().waitForPrefix(connect, 1s).has_value());
  EXPECT_THAT(sim.commands().texts(), ElementsAre("$VER$", connect));
}

TEST_F(SimulatorTest, SilenceDropsRepliesUntilLifted) {
  PortReader reader(links.port());
  sim.setSilent(true);
  write("$VER$");
  // Without this wait the silence could be lifted before the command is taken, and the VER reply
  // would go out after all.
  ASSERT_TRUE(sim.commands().waitForPrefix("$VER$", 5s));
  sim.setSilent(false);
  write(usbserial::StopDiscoveryText());
  auto r = reader.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->front(), "BLESTOPDISCOVERY");  // the VER reply never came
}

TEST_F(SimulatorTest, GarbageAndStrayEtxGoOutBeforeTheNextFrame) {
  PortReader reader(links.port());
  sim.injectBeforeNextFrame("\x03zz");
  write("$VER$");
  auto r = reader.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->front(), "VER");
  EXPECT_TRUE(reader.raw().starts_with("\x03zz\x02VER,")) << reader.raw();
  write("$VER$");
  ASSERT_TRUE(reader.next());
  // The injected bytes fill positions 0 to 2, so the search starts just behind them.
  EXPECT_EQ(reader.raw().find("zz", 3), std::string::npos);  // once only
}

TEST_F(SimulatorTest, PacedBytesAreTheSameBytes) {
  PortReader reader(links.port());
  sim.setPacing(true);
  sim.setReplyDelay(5ms);
  write(usbserial::ConnectText(kLumeno));
  EXPECT_THAT(reader.nextNames(4), ElementsAre("BLECONNECT", "BLE CONNECTED", "BLELISTDISCOVERY",
                                               "BLE Procedure Complete"));
  write(usbserial::ListCharsText(1));
  auto list = reader.next();
  ASSERT_TRUE(list);
  const auto all = entries(*list, 6, 1);
  ASSERT_EQ(all.size(), 9u);
  for (const auto& e : all) EXPECT_TRUE(entryValid(e));
}

TEST_F(SimulatorTest, EventsGoOutLikeReplies) {
  PortReader reader(links.port());
  write(usbserial::ConnectText(kLumeno));
  reader.nextNames(4);
  EXPECT_TRUE(sim.pressButton(std::string(kLumeno)));
  EXPECT_EQ(reader.next().value_or(Fields{""}).front(), "BLE_DATA");
  EXPECT_TRUE(sim.dropLink(std::string(kLumeno), "0213"));
  auto r = reader.next();
  ASSERT_TRUE(r);
  EXPECT_THAT(*r, ElementsAre("BLE DISCONNECTED", "01", "0213", std::string(kLumeno), ::testing::_));
  // The result tells whether the peripheral is linked, so it is false after the drop and for an
  // unknown serial.
  EXPECT_FALSE(sim.pressButton(std::string(kLumeno)));
  EXPECT_FALSE(sim.pressButton("FFFFFFFFFFFF"));
}

TEST_F(SimulatorTest, UnplugEndsThePortAndReplugKeepsTheLinks) {
  PortReader before(links.port());
  write(usbserial::ConnectText(kLumeno));
  before.nextNames(4);
  write("$VE");  // half a command when the cable goes
  ASSERT_TRUE(sim.commands().waitForPrefix(usbserial::ConnectText(kLumeno), 5s));
  sim.unplug();
  EXPECT_FALSE(sim.plugged());
  EXPECT_FALSE(before.next(1s).has_value());  // the port reads an error
  EXPECT_TRUE(links.port()->unplugged());
  EXPECT_TRUE(sim.pressButton(std::string(kLumeno)));  // nowhere to go: dropped quietly

  ASSERT_TRUE(sim.replug().ok());
  EXPECT_TRUE(sim.plugged());
  PortReader after(links.port());
  // Had "$VE" survived the replug, this would complete "$VER$" and be answered with VER.
  write("R$");  // the half command was forgotten
  EXPECT_EQ(after.next().value_or(Fields{""}).front(), "Unrecognized Command");
  write(usbserial::CheckConnectionsText());
  auto r = after.next();
  ASSERT_TRUE(r);
  const auto list = entries(*r, 3, 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0][0], "01");
}

TEST_F(SimulatorTest, WaitingForACommandHonoursItsDeadlineAndStart) {
  write("$VER$");
  write(usbserial::StopDiscoveryText());
  auto first = sim.commands().waitFor([](const ReceivedCommand& c) { return c.name == "VER"; }, 5s);
  ASSERT_TRUE(first);
  ASSERT_TRUE(sim.commands().waitForPrefix("BLESTOPDISCOVERY", 5s));
  // The last argument is the log entry to start from: VER is entry 0, so a search from 1 runs out
  // of time.
  EXPECT_FALSE(sim.commands().waitForPrefix("$VER$", 50ms, 1).has_value());
  EXPECT_FALSE(sim.commands().waitForPrefix("BLECONNECT", 50ms).has_value());
  EXPECT_LE(first->at, sim.commands().entries().at(1).at);
}

TEST_F(SimulatorTest, ControlFromOtherThreadsWhileCommandsFlow) {
  PortReader reader(links.port());
  write(usbserial::ConnectText(kLumeno));
  reader.nextNames(4);
  constexpr int kEach = 40;
  std::thread presser([this] {
    for (int i = 0; i < kEach; ++i) sim.pressButton(std::string(kLumeno));
  });
  std::thread knobs([this] {
    for (int i = 0; i < kEach; ++i) {
      sim.setReplyDelay(std::chrono::milliseconds(i % 2));
      sim.tethrin().setFirmwareVersion("01", "02");
    }
  });
  for (int i = 0; i < kEach; ++i) write("$VER$");
  // Both threads are joined before the first ASSERT below, since an early return with a joinable
  // thread would terminate the program.
  presser.join();
  knobs.join();
  int ver = 0;
  int data = 0;
  // The order of replies and events is left open between threads, so only the totals count: 40 of
  // each in 80 frames.
  for (int i = 0; i < 2 * kEach; ++i) {
    auto r = reader.next();
    ASSERT_TRUE(r) << "after " << i;
    ver += r->front() == "VER";
    data += r->front() == "BLE_DATA";
  }
  EXPECT_EQ(ver, kEach);
  EXPECT_EQ(data, kEach);
  EXPECT_TRUE(sim.waitIdle(5s));
}

}  // namespace
}  // namespace bridge::sim
