// CONNECT, DISCONNECT, GETTETHRIN and SHUTDOWN against the simulated tethrin and its peripherals on
// a pseudo-terminal: the command sequences on the wire, the events clients receive, concurrent
// clients, a peripheral that goes quiet mid-refresh, and one pass through the TCP interface.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "handlers/response_json.h"
#include "app/service.h"
#include "handlers/adapter_commands.h"
#include "handlers/command_services.h"
#include "handlers/connection_commands.h"
#include "handlers/event_forwarding.h"
#include "sim/uuids.h"
#include "support/line_client.h"
#include "support/run_sync.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/connection.h"
#include "usbserial/sim_harness.h"

namespace bridge::testing {
namespace {

// Drives connection commands through the router and the real serial code to a simulated tethrin,
// and checks both ends: the texts the tethrin received and the lines clients would get. Command
// replies and link events meet in one Wire, so their order can be compared. A test adds
// peripherals, calls Start, notes the size of the Wire, runs a command and waits for a line after
// that mark. The last test replaces the fixture with the whole service and two socket clients.
constexpr const char* kLumeno = "A0B1C2D3E4F5";
constexpr const char* kChromell = "A0B1C2D3E4F6";
constexpr const char* kCalorin = "A0B1C2D3E4F7";
constexpr const char* kSpare = "A0B1C2D3E4F8";

// Every message the clients would receive, in order, as wire lines.
class Wire {
 public:
  // Takes the replies of commands, while Handler takes the link's own events; both push to the
  // same list. Each captures this, so the Wire must outlive whatever holds the callback.
  utils::Broadcast Sink() {
    return [this](const utils::Response& r) { push(handlers::EncodeResponse(r)); };
  }
  usbserial::ResponseHandler Handler() {
    return [this](const utils::Response& r) { push(handlers::EncodeResponse(r)); };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The first line from position `from` on that contains every fragment.
  std::optional<std::string> WaitFor(std::vector<std::string> fragments, std::size_t from = 0,
                                     std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    // The predicate is tried before the first sleep, so a line that arrived earlier is found at
    // once. All fragments must be in the same line, in any order; on timeout the result stays
    // empty.
    cv_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        bool all = true;
        for (const auto& f : fragments) all = all && lines_[i].find(f) != std::string::npos;
        if (all) {
          found = lines_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t Size() const {
    // The size taken before a command serves as `from` in WaitFor, which keeps older lines of the
    // same event from matching.
    std::lock_guard lock(mu_);
    return lines_.size();
  }

 private:
  void push(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Takes off at most one mark at each end, so "$VER$" becomes "VER" and marks inside the text stay.
// The second emptiness check is needed for a lone "$", which the first step has already used up.
std::string Strip(std::string text) {
  if (!text.empty() && text.front() == '$') text.erase(0, 1);
  if (!text.empty() && text.back() == '$') text.pop_back();
  return text;
}

class ConnectionCommandsTest : public ::testing::Test {
 protected:
  ConnectionCommandsTest() : h(/*timeout_ms=*/400, /*verbose=*/true) {}

  void SetUp() override {
    // Registered before the simulator starts, so the event for the tethrin's arrival cannot be
    // missed.
    handlers::RegisterCallback(h.link, clients.Handler());
    sim::Timing timing;
    // Lets the simulated tethrin give up an unanswered connect after 100 ms, well below the
    // harness's 400 ms timeout.
    timing.connectTimeout = 100ms;
    h.sim.tethrin().setTiming(timing);
  }
  // The link's tasks report to `clients`, which goes before the harness: stop them first.
  void TearDown() override {
    h.link.Stop();
    // Follow-ups such as the LED-off run in tasks of their own, so stopping the link is not
    // enough.
    h.tasks.waitIdle(5s);
  }
  void AddPeripheral(sim::PeripheralKind kind, const std::string& serial) {
    h.sim.tethrin().addPeripheral(sim::Peripheral(kind, serial));
  }
  // Starts the simulator and the monitor; returns once clients have heard of the tethrin.
  std::string Start() {
    EXPECT_TRUE(h.sim.start().ok());
    h.link.StartMonitor();
    auto line = clients.WaitFor({R"("event":"GetTethrin")"});
    EXPECT_TRUE(line);
    // Drops the commands sent while the tethrin was adopted, so a test's comparison starts with
    // its own. An LED-off from adoption can still arrive after this.
    h.sim.commands().clear();
    return line.value_or("");
  }
  // Decodes the line as a client's and runs the command to its end on the harness's I/O context.
  // The direct reply is in `clients` when this returns, but events from the link may come later
  // and need WaitFor. A line that fails to decode ends this helper, not the calling test.
  void Run(const std::string& line) {
    handlers::Command command;
    ASSERT_FALSE(command.Decode(line));
    utils::SocketResponse response(command.CommandName, clients.Sink());
    RunSync(h.io, RunCommand(commands.router, command, response));
  }
  // Doubled braces are literal ones to fmt. The serial goes in without JSON escaping, so text with
  // quotes or backslashes must be passed as whole parameters instead.
  std::string Command(const char* name, const std::string& serial) {
    return fmt::format(R"({{"command":"{}","parameters":{{"serial":"{}"}}}})", name, serial);
  }
  // What the simulated tethrin received, without the "$" marks.
  std::vector<std::string> Received() {
    std::vector<std::string> out;
    for (const auto& t : h.sim.commands().texts()) out.push_back(Strip(t));
    return out;
  }
  // The same without the LED-off follow-ups, which run in tasks of their own and may trail the
  // heartbeats of the refreshes made while the tethrin was adopted.
  std::vector<std::string> ReceivedWithoutLed() {
    std::vector<std::string> out = Received();
    out.erase(std::remove(out.begin(), out.end(), "RGBOFF"), out.end());
    return out;
  }
  // Asks the simulated peripheral for the index instead of fixing it in the tests, since it
  // belongs to that peripheral's own table. A uuid it lacks gives 0.
  std::uint8_t IndexOf(const std::string& serial, std::string_view uuid) {
    std::uint8_t index = 0;
    h.sim.tethrin().withPeripheral(serial, [&](sim::Peripheral& p) { index = p.indexOf(uuid).value_or(0); });
    return index;
  }
  std::string Read(std::uint8_t handle, const std::string& serial, std::string_view uuid) {
    return Strip(usbserial::CharReadText(handle, IndexOf(serial, uuid)));
  }

  Wire clients;  // before the harness: its I/O thread reports here until it stops
  SimHarness h;
  // Starts at -1 so that an exit with status 0 can be told from no exit at all.
  std::atomic<int> exit_status{-1};
  // Must come after h, whose link, log and tasks it is built from. The exit function records the
  // status, so SHUTDOWN does not end the test process.
  TestCommands commands{h.link, h.log, h.tasks, [this](int status) { exit_status = status; }};
};

TEST_F(ConnectionCommandsTest, ConnectSendsItsSequenceThenTheRefreshThenOneDeviceConnected) {
  AddPeripheral(sim::PeripheralKind::Lumeno, kLumeno);
  h.sim.tethrin().withPeripheral(kLumeno, [](sim::Peripheral& p) { p.setBatteryReading(2350); });
  Start();
  const std::size_t from = clients.Size();
  // Lower case on purpose: the CONNECT reply repeats the client's parameters as sent, while the
  // record and the adapter command carry the upper-case serial.
  Run(Command("CONNECT", "a0b1c2d3e4f5"));
  const auto reply = clients.WaitFor({R"("event":"CONNECT")"}, from);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"event":"CONNECT","payload":{"serial":"a0b1c2d3e4f5"}})");
  const auto connected = clients.WaitFor({R"("event":"DeviceConnected")"}, from);
  ASSERT_TRUE(connected);
  for (const char* f : {R"("device_type":"lumeno")", R"("handle":1,"serial":"A0B1C2D3E4F5","rssi":-59)",
                        R"("firmware_version":"60.23")", R"("voltage":3.9,"level":33)",
                        R"("lumeno":{"is_calibrated":true,"lifetime_scan_count":5000,"last_calibration_scan_count":4200})"}) {
    EXPECT_NE(connected->find(f), std::string::npos) << f << " in " << *connected;
  }

  std::vector<std::string> wire = Received();
  const auto heartbeat = Strip(usbserial::CharWriteText(
      1, IndexOf(kLumeno, sim::uuids::ConnectionConfirmChar), std::vector<std::uint8_t>{1}));
  // The LED-off after the heartbeat runs in a task of its own; it must come after the heartbeat.
  const auto led_off = std::find(wire.begin() + 3, wire.end(), "RGBOFF");
  // The search began at index 3 to pass over the RGBOFF that opens the sequence, before
  // BLESTOPDISCOVERY and the connect text. What it finds is the second one.
  ASSERT_NE(led_off, wire.end());
  EXPECT_GT(led_off, std::find(wire.begin(), wire.end(), heartbeat));
  // Where this RGBOFF falls among the reads is not fixed, so it is taken out before the exact
  // comparison.
  wire.erase(led_off);
  EXPECT_EQ(wire, (std::vector<std::string>{
                      "RGBOFF", "BLESTOPDISCOVERY", Strip(usbserial::ConnectText("A0B1C2D3E4F5")),
                      Strip(usbserial::RssiText(1)), heartbeat,
                      Read(1, kLumeno, sim::uuids::BatteryChar),
                      Read(1, kLumeno, sim::uuids::StatusCharginChar),
                      Read(1, kLumeno, sim::uuids::FirmwareVersionChar),
                      Read(1, kLumeno, sim::uuids::LumenoScanCounts),
                      Read(1, kLumeno, sim::uuids::CalibrationSenseValuesChar)}));
  // Counting waits until the simulator is idle, so a second DeviceConnected sent late would still
  // be caught.
  ASSERT_TRUE(h.sim.waitIdle(2s));
  EXPECT_EQ(h.out.Count(R"("event":"DeviceConnected")"), 0u);  // the log is not the wire
  std::size_t connected_events = 0;
  for (const auto& l : clients.Lines()) connected_events += l.find("DeviceConnected") != std::string::npos;
  EXPECT_EQ(connected_events, 1u);

  // Connecting it again only refreshes it and answers with the record.
  h.sim.commands().clear();
  const std::size_t again = clients.Size();
  Run(Command("CONNECT", kLumeno));
  const auto record = clients.WaitFor({R"("event":"DeviceConnected","payload":{)"}, again);
  ASSERT_TRUE(record);
  const auto texts = ReceivedWithoutLed();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
              return t.rfind("BLECONNECT", 0) == 0 || t == "BLESTOPDISCOVERY";
            }), 0);
  // The RSSI query opens the refresh, so having it first shows that nothing about connecting went
  // before it.
  EXPECT_EQ(texts.front(), Strip(usbserial::RssiText(1)));
}

TEST_F(ConnectionCommandsTest, DisconnectsAndFailedConnectsReachClientsAsDeviceDisconnected) {
  AddPeripheral(sim::PeripheralKind::Chromell, kChromell);
  AddPeripheral(sim::PeripheralKind::Calorin, kCalorin);
  Start();
  Run(Command("CONNECT", kChromell));
  ASSERT_TRUE(clients.WaitFor({R"("event":"DeviceConnected")", kChromell}));
  Run(Command("CONNECT", kCalorin));
  ASSERT_TRUE(clients.WaitFor({R"("event":"DeviceConnected")", kCalorin}));

  std::size_t from = clients.Size();
  Run(Command("DISCONNECT", kChromell));
  const auto gone = clients.WaitFor({"DeviceDisconnected"}, from);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, R"({"event":"DeviceDisconnected","error_code":"ek-connection-lost","payload":{"disconnect_code":"0216","serial":"A0B1C2D3E4F6"}})");
  // A successful DISCONNECT has no reply under its own name; the DeviceDisconnected event stands
  // for it.
  for (const auto& l : clients.Lines()) EXPECT_EQ(l.find(R"("event":"DISCONNECT")"), std::string::npos);

  from = clients.Size();
  // The record is already gone, so this one is answered with an error under the client's own
  // spelling. The fragment below would also match "disconnect_code", which is why `from` is taken
  // again after the first event.
  Run(Command("disconnect", kChromell));
  EXPECT_EQ(clients.WaitFor({"disconnect"}, from).value_or(""),
            R"({"event":"disconnect","error_code":"ek-device-disconnected","payload":{"serial":"A0B1C2D3E4F6"}})");

  from = clients.Size();
  // A drop nobody asked for: the code given here reaches clients unchanged, and the record is
  // removed as well.
  ASSERT_TRUE(h.sim.dropLink(kCalorin, "0213"));
  EXPECT_EQ(clients.WaitFor({"DeviceDisconnected"}, from).value_or(""),
            R"({"event":"DeviceDisconnected","error_code":"ek-connection-lost","payload":{"disconnect_code":"0213","serial":"A0B1C2D3E4F7"}})");
  EXPECT_FALSE(usbserial::FindConnectedDevice(h.link, kCalorin));

  // Nobody answers: the tethrin gives the attempt up.
  from = clients.Size();
  // This serial was never added to the simulator. The attempt ends with a time-out error and code
  // 0202, not with ek-connection-lost as for a link that had existed.
  Run(Command("CONNECT", kSpare));
  EXPECT_EQ(clients.WaitFor({"DeviceDisconnected"}, from).value_or(""),
            R"({"event":"DeviceDisconnected","error_code":"ek-connection-timed-out","payload":{"disconnect_code":"0202","serial":"A0B1C2D3E4F8"}})");
}

TEST_F(ConnectionCommandsTest, ConnectAfterAGarbledDisconnectionReportConnectsAgain) {
  AddPeripheral(sim::PeripheralKind::Chromell, kChromell);
  Start();
  Run(Command("CONNECT", kChromell));
  ASSERT_TRUE(clients.WaitFor({R"("event":"DeviceConnected")", kChromell}));
  // Nothing may still be on its way here: the next message is the one to be garbled, and it has to
  // be the disconnection report.
  ASSERT_TRUE(h.sim.waitIdle(2s));
  // The link drops, but its report arrives garbled: the record stays.
  h.sim.tethrin().corruptNextChecksums(1);
  ASSERT_TRUE(h.sim.dropLink(kChromell, "0213"));
  ASSERT_TRUE(h.sim.waitIdle(2s));
  // The log line shows the report did arrive and was thrown away for its checksum, so the record
  // found next is stale and not merely early.
  ASSERT_TRUE(Eventually([&] { return h.out.Contains("[PROCESSOR] invalid checksum [BLE DISCONNECTED"); }));
  const usbserial::BluetoothDevicePtr stale = usbserial::FindConnectedDevice(h.link, kChromell);
  ASSERT_TRUE(stale);
  const std::size_t listed = stale->Snapshot().Characteristics.size();

  h.sim.commands().clear();
  const std::size_t from = clients.Size();
  Run(Command("CONNECT", kChromell));
  ASSERT_TRUE(clients.WaitFor({R"("event":"DeviceConnected")", kChromell}, from));
  const std::vector<std::string> wire = ReceivedWithoutLed();
  EXPECT_NE(std::find(wire.begin(), wire.end(), Strip(usbserial::ConnectText(kChromell))), wire.end());
  const usbserial::BluetoothDevicePtr record = usbserial::FindConnectedDevice(h.link, kChromell);
  ASSERT_TRUE(record);
  // A different pointer means a new record took the old one's place; the stale one was not simply
  // refreshed.
  EXPECT_NE(record, stale);
  // The same count shows the characteristics were listed afresh. Had they been added to the old
  // list, there would be twice as many.
  EXPECT_EQ(record->Snapshot().Characteristics.size(), listed);
}

TEST_F(ConnectionCommandsTest, HeldLinksAreAnnouncedAndCountTowardsTheLimit) {
  for (const char* s : {kLumeno, kChromell, kCalorin, kSpare}) {
    // The comparison goes through std::string because two const char* would compare addresses.
    // Linking before Start means the tethrin already holds all four when it is adopted.
    AddPeripheral(s == std::string(kLumeno) ? sim::PeripheralKind::Lumeno : sim::PeripheralKind::Chromell, s);
    ASSERT_TRUE(h.sim.tethrin().linkNow(s));
  }
  const std::string plugged = Start();
  const auto info = nlohmann::json::parse(plugged);
  ASSERT_EQ(info["payload"]["connected_devices"].size(), 4u) << plugged;
  EXPECT_EQ(info["payload"]["connected_devices"][0]["serial"], kLumeno);
  // Exact equality works on this fraction because the JSON text and the literal are the same
  // decimal and parse to the same double.
  EXPECT_EQ(info["payload"]["connected_devices"][0]["battery"]["voltage"], 3.983);
  // Re-found twice (monitor and follow-up): the characteristics are listed twice, the record once.
  EXPECT_EQ(usbserial::FindConnectedDevice(h.link, kLumeno)->Snapshot().Characteristics.size(), 18u);

  std::size_t from = clients.Size();
  // A fifth serial while four are held. It is refused with a CONNECT error, without the
  // DeviceDisconnected event that a failed attempt would bring.
  Run(Command("CONNECT", "A0B1C2D3E4F9"));
  EXPECT_EQ(clients.WaitFor({"CONNECT"}, from).value_or(""),
            R"({"event":"CONNECT","error_code":"ek-max-connections","payload":{"serial":"A0B1C2D3E4F9"}})");
  Run(Command("DISCONNECT", kSpare));
  EXPECT_TRUE(clients.WaitFor({"DeviceDisconnected", kSpare}, from));
}

TEST_F(ConnectionCommandsTest, SerialsNoPeripheralCanHaveAreRefusedBeforeTheTethrinHearsOfThem) {
  AddPeripheral(sim::PeripheralKind::Lumeno, kLumeno);
  Start();
  // Each would have become (part of) an adapter command: an injected RGBON, a 13th digit, a
  // blank or a non-hexadecimal letter where the address goes.
  const char* const parameters[] = {
      R"({"serial":"A0B1C2D3E4F5,FEC5$RGBON,3B, A,48,FF73$"})",
      R"({"serial":"A0B1C2D3E4F50"})",
      R"({"serial":"A0B1C2D3E4F "})",
      R"({"serial":"A0B1C2D3E4FG"})",
  };
  for (const char* name : {"CONNECT", "DISCONNECT"}) {
    for (const char* p : parameters) {
      SCOPED_TRACE(std::string(name) + " " + p);
      const std::size_t from = clients.Size();
      // The parameters are pasted in as raw JSON, and the expected reply holds the same text
      // again: a refused request is echoed byte for byte, not in a normalised form.
      Run(fmt::format(R"({{"command":"{}","parameters":{}}})", name, p));
      EXPECT_EQ(clients.WaitFor({name}, from).value_or(""),
                fmt::format(R"({{"event":"{}","error_code":"ek-invalid-parameters","payload":{}}})",
                            name, p));
    }
  }
  // A good CONNECT afterwards is the first thing the tethrin hears about any connection.
  Run(Command("CONNECT", kLumeno));
  ASSERT_TRUE(clients.WaitFor({R"("event":"DeviceConnected")"}));
  const std::vector<std::string> received = Received();
  EXPECT_EQ(std::count_if(received.begin(), received.end(),
                          [](const std::string& t) { return t.find("RGBON") != std::string::npos; }),
            0);
  // Guards the range below, which takes the first three elements. They must be the opening of the
  // good CONNECT, so none of the refused commands left anything on the wire.
  ASSERT_GE(received.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(received.begin(), received.begin() + 3),
            (std::vector<std::string>{"RGBOFF", "BLESTOPDISCOVERY",
                                      Strip(usbserial::ConnectText(kLumeno))}));
}

TEST_F(ConnectionCommandsTest, GetTethrinRefreshesEveryPeripheral) {
  // Run before Start, so there is no tethrin yet. The reply is read without waiting because it is
  // pushed before Run returns.
  Run(R"({"command":"GETTETHRIN"})");
  EXPECT_EQ(clients.Lines().back(), R"({"event":"GETTETHRIN","payload":{"status":"disconnected"}})");
  AddPeripheral(sim::PeripheralKind::Lumeno, kLumeno);
  AddPeripheral(sim::PeripheralKind::Calorin, kCalorin);
  ASSERT_TRUE(h.sim.tethrin().linkNow(kLumeno));
  ASSERT_TRUE(h.sim.tethrin().linkNow(kCalorin));
  Start();
  const auto before = usbserial::FindConnectedDevice(h.link, kLumeno)->UpdatedAt();
  const std::size_t from = clients.Size();
  // Spelled like the link's own event, so reply and arrival event share a name. The mark taken
  // above is what tells them apart.
  Run(R"({"command":"GetTethrin"})");
  const auto reply = clients.WaitFor({R"("event":"GetTethrin","payload")"}, from);
  ASSERT_TRUE(reply);
  // Counted over the whole log, so exactly one refresh per peripheral may be logged under this
  // name, and the refreshes made during adoption must not be.
  EXPECT_EQ(h.out.Count("[GetTethrin] refreshing device serial: A0B1C2D3E4F5\n"), 1u);
  EXPECT_EQ(h.out.Count("[GetTethrin] refreshing device serial: A0B1C2D3E4F7\n"), 1u);
  EXPECT_GT(usbserial::FindConnectedDevice(h.link, kLumeno)->UpdatedAt(), before);
  const auto json = nlohmann::json::parse(*reply);
  EXPECT_EQ(json["payload"]["firwmare_version"], "01.02");
  EXPECT_EQ(json["payload"]["connected_devices"].size(), 2u);
  // The version is asked for before any peripheral is refreshed.
  EXPECT_EQ(ReceivedWithoutLed().front(), "VER");
}

TEST_F(ConnectionCommandsTest, ShutdownDisconnectsEachPeripheralInListOrderThenExits) {
  for (const char* s : {kChromell, kLumeno, kCalorin}) {
    AddPeripheral(sim::PeripheralKind::Chromell, s);
    ASSERT_TRUE(h.sim.tethrin().linkNow(s));
  }
  Start();
  // Taken before the shutdown, while the records are still listed; their handles and order give
  // the expected commands.
  const auto list = h.link.ActiveDevice()->Registry().List();
  Run(R"({"command":"SHUTDOWN"})");
  EXPECT_EQ(exit_status, 0);
  std::vector<std::string> expected;
  for (const auto& p : list) expected.push_back(Strip(usbserial::DisconnectText(p->ConnectionHandle())));
  // Equality also shows that, LED-off aside, the tethrin hears nothing but the disconnects.
  EXPECT_EQ(ReceivedWithoutLed(), expected);
}

TEST_F(ConnectionCommandsTest, ShutdownWithASilentTethrinStillExits) {
  AddPeripheral(sim::PeripheralKind::Chromell, kChromell);
  ASSERT_TRUE(h.sim.tethrin().linkNow(kChromell));
  Start();
  // Silenced after Start, because adoption itself needs answers.
  h.sim.setSilent(true);
  const auto started = std::chrono::steady_clock::now();
  Run(R"({"command":"SHUTDOWN"})");
  EXPECT_EQ(exit_status, 0);
  // One peripheral costs about one 400 ms command timeout, so 5 s leaves ample room and still
  // catches a shutdown that waits for good.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(h.out.Contains("disconnect of A0B1C2D3E4F6 on shutdown: ek-command-timed-out"));
}

TEST_F(ConnectionCommandsTest, PeripheralGoingQuietMidRefreshDoesNotStopTheService) {
  AddPeripheral(sim::PeripheralKind::Lumeno, kLumeno);
  ASSERT_TRUE(h.sim.tethrin().linkNow(kLumeno));
  Start();
  // Runs on a thread of its own, since this one has to silence the tethrin while the refresh is
  // under way.
  auto getter = std::async(std::launch::async, [this] { Run(R"({"command":"GETTETHRIN"})"); });
  // The RSSI query is the first step of a peripheral's refresh. Once it is seen, the version has
  // been read and the remaining steps are still to come.
  ASSERT_TRUE(h.sim.commands().waitForPrefix("BLECHECKRSSI", 5s));
  h.sim.setSilent(true);
  // Every remaining step runs into the command timeout; the refresh still ends.
  ASSERT_EQ(getter.wait_for(15s), std::future_status::ready);
  ASSERT_TRUE(clients.WaitFor({R"("event":"GETTETHRIN")"}));
  h.sim.setSilent(false);
  const std::size_t from = clients.Size();
  Run(R"({"command":"GETTETHRIN"})");
  const auto again = clients.WaitFor({R"("event":"GETTETHRIN")"}, from);
  ASSERT_TRUE(again);
  EXPECT_NE(again->find(R"("firwmare_version":"01.02")"), std::string::npos);
  // The peripheral is still listed: a refresh that timed out does not remove its record.
  EXPECT_NE(again->find(kLumeno), std::string::npos);
}

// Every record a client receives is whole: all its keys, with values of their kinds.
void ExpectWholeRecord(const nlohmann::json& d) {
  for (const char* key : {"updated_at", "device_type", "handle", "serial", "rssi", "firmware_version",
                          "battery", "lumeno"}) {
    EXPECT_TRUE(d.contains(key)) << key << " in " << d.dump();
  }
  EXPECT_TRUE(d["battery"].contains("level"));
  EXPECT_TRUE(d["lumeno"].contains("is_calibrated"));
}

TEST_F(ConnectionCommandsTest, ConcurrentClientsNeitherHangNorSeeTornRecords) {
  const std::vector<std::string> serials = {kLumeno, kChromell, kCalorin};
  AddPeripheral(sim::PeripheralKind::Lumeno, kLumeno);
  AddPeripheral(sim::PeripheralKind::Chromell, kChromell);
  AddPeripheral(sim::PeripheralKind::Calorin, kCalorin);
  // Keeps commands pending for longer, so the five workers overlap more often.
  h.sim.setReplyDelay(1ms);
  Start();
  std::vector<std::future<void>> workers;
  for (int c = 0; c < 5; ++c) {
    workers.push_back(std::async(std::launch::async, [&, c] {
      // Fixed seeds (1, 7920, 15839 and so on) give each worker the same choices on every run; how
      // the workers interleave still varies.
      std::mt19937 rng(static_cast<unsigned>(c) * 7919u + 1u);
      for (int i = 0; i < 6; ++i) {
        const std::string& serial = serials[rng() % serials.size()];
        switch (rng() % 3) {
          case 0: Run(R"({"command":"GETTETHRIN"})"); break;
          case 1: Run(Command("CONNECT", serial)); break;
          default: Run(Command("DISCONNECT", serial)); break;
        }
      }
    }));
  }
  for (auto& w : workers) ASSERT_EQ(w.wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(h.sim.waitIdle(5s));
  for (const std::string& line : clients.Lines()) {
    // With false as the last argument, bad JSON gives a discarded value instead of an exception,
    // so the failing line can be printed.
    const auto json = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << line;
    // Records reach clients in two places, as the payload of DeviceConnected and inside
    // connected_devices, and both are checked. Replies without a payload are passed over.
    if (json["event"] == "DeviceConnected" && json.contains("payload")) ExpectWholeRecord(json["payload"]);
    if (json.contains("payload") && json["payload"].is_object() && json["payload"].contains("connected_devices")) {
      for (const auto& d : json["payload"]["connected_devices"]) ExpectWholeRecord(d);
    }
  }
  // The service still answers.
  const std::size_t from = clients.Size();
  Run(R"({"command":"GETTETHRIN"})");
  // "payload" directly after "event" leaves no room for an error code, so this matches a
  // successful reply.
  EXPECT_TRUE(clients.WaitFor({R"("event":"GETTETHRIN","payload":{"status":"connected")"}, from, 15s));
}

TEST(ConnectionCommandsOverTcp, ConnectThroughTheSocketReachesEveryClient) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("tethrin-tcp-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  sim::Simulator simulator(sim::PtyLink::Opener(dir + "/tethrin"));
  simulator.tethrin().addPeripheral(sim::Peripheral(sim::PeripheralKind::Lumeno, kLumeno));
  ASSERT_TRUE(simulator.start().ok());
  config::Configuration config;
  // Port 0 lets the system choose a free one; the clients ask the service for it after Start.
  config.Port = 0;
  config.WebPort = 0;
  config.BindAddr = "127.0.0.1";
  config.SerialPort = dir + "/tethrin";
  config.CommandTimeoutMs = 500;
  std::ostringstream log;
  {
    // The inner scope ends the service before the simulator stops and the directory goes. The log
    // stream is declared outside because the service writes to it.
    app::Service service(config, log);
    ASSERT_TRUE(service.Start().ok());
    service.RunInBackground();
    LineClient a(service.Port());
    LineClient b(service.Port());
    // Wait for the tethrin to be adopted before asking for the connection.
    std::optional<std::string> line;
    // Skips other lines until the arrival event; a 10 s silence leaves `line` empty and ends the
    // loop.
    while ((line = a.readLine(10s)) && line->find(R"("event":"GetTethrin")") == std::string::npos) {}
    ASSERT_TRUE(line);
    a.send(R"({"command":"CONNECT","parameters":{"serial":"A0B1C2D3E4F5"}})" "\n");
    bool saw_connected = false;
    // Client b sent nothing, so finding the event here shows it goes to all clients and not just
    // to the one that asked.
    while ((line = b.readLine(10s))) {
      if (line->find(R"("event":"DeviceConnected")") != std::string::npos) {
        saw_connected = true;
        EXPECT_NE(line->find(R"("serial":"A0B1C2D3E4F5")"), std::string::npos);
        break;
      }
    }
    EXPECT_TRUE(saw_connected);
    service.Link().Stop();
  }
  simulator.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bridge::testing
