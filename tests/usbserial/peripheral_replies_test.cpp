// The peripheral layer against a scripted tethrin on a fake port: service lists, connection
// lists, disconnection reports, incoming data, write acknowledgements, characteristic reads and
// writes, the refresh sequence and the keep-alive pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>

#include "handlers/response_json.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/characteristics_io.h"
#include "usbserial/connection.h"
#include "usbserial/device.h"
#include "usbserial/line_format.h"
#include "usbserial/link_harness.h"
#include "usbserial/peripheral_registry.h"
#include "usbserial/refresh.h"
#include "utils/errors.h"
#include "utils/payload.h"

namespace bridge::testing {
namespace {

using usbserial::BluetoothDevicePtr;
using usbserial::BluetoothDeviceState;
using usbserial::UUID;

// One service list entry: handle, index, properties, UUID, serial and the entry checksum.
std::vector<std::string> Entry(const std::string& handle, const std::string& index,
                               const std::string& props, const UUID& uuid,
                               const std::string& serial, bool corrupt = false) {
  return sim::ListEntry({handle, index, props, sim::HexBytes(uuid), serial}, corrupt);
}

// A service list; `trailing`: closed with the number of entries, as the tethrin closes it.
std::string List(const std::string& name, const std::vector<std::vector<std::string>>& entries,
                 bool trailing = true) {
  return Frame(sim::Listing(name, entries, trailing));
}

// A connection list: each handle with state 01 (connected) and the entry checksum.
std::string ConnectionList(const std::vector<std::string>& handles, bool corrupt = false) {
  std::vector<std::vector<std::string>> entries;
  for (const auto& h : handles) entries.push_back(sim::ListEntry({h, "01"}, corrupt));
  return Frame(sim::Listing("BLECHECKCONNECTIONS", entries, false));
}

// The text a command would carry without its "$" marks, split at commas.
usbserial::Fields Split(std::string text) {
  // Some commands start with $ and others do not, so a mark is removed only where present. For
  // $BLECHARREAD,01,11,FFEE$ the result has the name in field 0, the handle in 1 and the index in
  // 2, which answer() relies on.
  if (!text.empty() && text.front() == '$') text.erase(0, 1);
  if (!text.empty() && text.back() == '$') text.pop_back();
  return usbserial::Parameters(text);
}

constexpr const char* kSerialA = "AABBCCDDEE01";
constexpr const char* kSerialB = "AABBCCDDEE02";

// A lumeno's table: index → UUID, properties.
struct Row {
  // Index and properties are hex text, as in a list entry: index 15 appears as 21 in the JSON of
  // an acknowledgement.
  const char* index;
  const char* props;
  UUID uuid;
};
// The properties steer how a write completes: 08 on the confirm characteristic ends with the
// acknowledgement, while 18 on the spectral scan includes the notify bit 0x10 and waits for data.
// No row uses 1F, which tests take as the unknown index.
const Row kLumeno[] = {
    {"11", "0A", usbserial::BatteryChar},          {"12", "02", usbserial::StatusCharginChar},
    {"13", "02", usbserial::FirmwareVersionChar},  {"14", "10", usbserial::ButtonChar},
    {"15", "08", usbserial::ConnectionConfirmChar}, {"16", "18", usbserial::SpectralScanChar},
    {"17", "02", usbserial::LumenoScanCounts},     {"18", "0A", usbserial::CalibrationSenseValuesChar},
    {"19", "10", usbserial::ErrorNotiChar},
};

std::vector<std::vector<std::string>> LumenoEntries(const std::string& handle, const std::string& serial) {
  std::vector<std::vector<std::string>> out;
  for (const Row& r : kLumeno) out.push_back(Entry(handle, r.index, r.props, r.uuid, serial));
  return out;
}

class PeripheralTest : public ::testing::Test {
 protected:
  explicit PeripheralTest(std::int64_t timeout_ms = 300) : h(/*verbose=*/true, timeout_ms) {}

  void SetUp() override {
    h.link.GetCallbacks().SetSerialEvent(events.Handler());
    // answer() picks the reply at once, even if delayed() sends it later, so scripted replies are
    // used up in the order of the writes.
    h.responder = [this](const std::string& w) { return delayed(w, answer(w)); };
  }
  // Shutdown has to come before the members are destroyed: the responder uses mu_ and the maps,
  // which are declared after h and so go first.
  void TearDown() override { h.Shutdown(); }
  // Plugging in makes the link adopt the tethrin, which writes commands of its own. base_ records
  // how many, so that Commands() shows just what came after.
  void Start() {
    port = h.Plug();
    device = h.OnIo([&] { return h.link.ActiveDevice(); });
    ASSERT_TRUE(device);
    base_ = port->Writes().size();
  }
  // Replies for one exact command text, taken in turn (the last one repeats).
  void Script(const std::string& command, std::vector<std::string> replies) {
    // The key must be the full text with its $ marks and checksum. An empty reply means silence,
    // which is how tests provoke a timeout.
    std::lock_guard lock(mu_);
    script_[command] = std::move(replies);
  }
  // Replies to commands starting with `prefix` come `delay` after the write.
  void Delay(const std::string& prefix, std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    delays_[prefix] = delay;
  }
  // The value a read of this index returns (hex text).
  void Value(const std::string& index, const std::string& hex) {
    std::lock_guard lock(mu_);
    values_[index] = hex;
  }
  // Puts a record straight into the registry, without a service list and so without an event or a
  // refresh. Entries have the form Entry() builds; their checksum, field 5, is not looked at.
  BluetoothDevicePtr Add(std::uint8_t handle, const std::string& serial,
                         const std::vector<std::vector<std::string>>& entries = {}) {
    return h.OnIo([&] {
      BluetoothDevicePtr d = device->Registry().FindOrAdd(handle, serial);
      BluetoothDeviceState& s = d->State();
      for (const auto& e : entries) {
        s.Characteristics.push_back(usbserial::newCharacteristic(e[0], e[1], e[2], e[3], e[4]));
        if (auto t = usbserial::DeviceTypeOfCharacteristic(s.Characteristics.back().UUID)) s.DeviceType = *t;
      }
      return d;
    });
  }
  // The records and the registry live on the link's I/O thread: the test reads them there.
  std::size_t Peripherals() {
    return h.OnIo([&] { return device->Registry().Size(); });
  }
  BluetoothDeviceState StateOf(const BluetoothDevicePtr& d) {
    return h.OnIo([&] { return d->Snapshot(); });
  }
  // A copy of the record of `serial`; an empty record, and a failure, when there is none.
  BluetoothDeviceState Record(const std::string& serial) {
    const BluetoothDevicePtr d = h.OnIo([&] { return device->Registry().FindConnectedDevice(serial); });
    if (!d) {
      ADD_FAILURE() << "no record of " << serial;
      return {};
    }
    return StateOf(d);
  }
  // Written command texts without the LED-off follow-ups.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    const std::vector<std::string> writes = port->Writes();
    // Starts past the adoption's writes. RGBOFF$ is dropped because its place among the commands
    // is not fixed.
    for (std::size_t i = base_; i < writes.size(); ++i) {
      if (writes[i] != "RGBOFF$") out.push_back(writes[i]);
    }
    return out;
  }
  std::vector<std::string> EventLines() const { return events.Lines(); }
  std::uint64_t LateDropped() { return h.OnIo([this] { return device->LateRepliesDropped(); }); }
  template <class T>
  static T Get(std::future<T>& f) {
    EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
    return f.get();
  }
  // Searches all events so far, so the fragment must not occur in an earlier one, or the wait ends
  // at once.
  bool WaitEvent(const std::string& fragment) {
    return Eventually([&] {
      for (const auto& l : events.Lines()) {
        if (l.find(fragment) != std::string::npos) return true;
      }
      return false;
    });
  }

  Recorder events;  // before the harness, whose I/O thread reports to it
  LinkHarness h;
  std::shared_ptr<FakePort> port;
  std::shared_ptr<usbserial::Device> device;
  std::size_t base_ = 0;  // writes made while the tethrin was adopted

 private:
  std::string answer(const std::string& w) {
    {
      std::lock_guard lock(mu_);
      auto it = script_.find(w);
      if (it != script_.end() && !it->second.empty()) {
        std::string reply = it->second.front();
        if (it->second.size() > 1) it->second.erase(it->second.begin());
        return reply;
      }
    }
    std::string adapter = TethrinReply(w);
    if (!adapter.empty()) return adapter;
    const usbserial::Fields f = Split(w);
    const std::string done = Frame("BLE Procedure Complete");
    if (f[0] == "BLECHECKRSSI") return Frame(WithChecksum("BLECHECKRSSI", {f[1]}));
    if (f[0] == "BLECHARWRITE") return Frame(WithChecksum("BLECHARWRITE", {f[1], f[2]})) + done;
    if (f[0] == "BLEDISCONNECT") return Frame(WithChecksum("BLEDISCONNECT", {f[1]}));
    if (f[0] == "BLECHARREAD") {
      std::string value = "0000";
      {
        std::lock_guard lock(mu_);
        if (auto it = values_.find(f[2]); it != values_.end()) value = it->second;
      }
      // Like the tethrin: the read's acknowledgement first, then its data.
      return Frame(WithChecksum("BLECHARREAD", {f[1], f[2]})) +
             Frame(WithChecksum("BLE_DATA", {f[1], f[2], "00", "00", "02", value})) + done;
    }
    return "";
  }

  // Runs on the I/O thread, inside the port's Write.
  std::string delayed(const std::string& w, std::string reply) {
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mu_);
      for (const auto& [prefix, d] : delays_) {
        if (w.rfind(prefix, 0) == 0) delay = d;
      }
    }
    if (delay.count() == 0 || reply.empty()) return reply;
    // The handler holds the timer's shared pointer; without it the timer would be destroyed on
    // return and the wait cancelled. It also holds the port that was current at the write, so the
    // late reply goes to that port. The empty text returned meanwhile leaves the write unanswered
    // for now.
    auto timer = std::make_shared<asio::steady_timer>(h.io, delay);
    timer->async_wait([timer, port = h.LastPort(), reply](const boost::system::error_code& ec) {
      if (!ec) port->Feed(reply);
    });
    return {};
  }

  // Guards the three maps below: the test thread fills them while the I/O thread reads them and
  // uses up scripted replies.
  std::mutex mu_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::map<std::string, std::vector<std::string>> script_;
  std::map<std::string, std::string> values_;
};

TEST_F(PeripheralTest, ServiceListEntryNeedsAFieldAfterIt) {
  Start();
  const auto entry = [](const char* handle, const char* serial, const char* index) {
    return Entry(handle, index, "02", usbserial::BatteryChar, serial);
  };
  port->Feed(List("BLELISTDISCOVERY", {entry("01", kSerialA, "11"), entry("01", kSerialA, "12")}));
  ASSERT_TRUE(WaitEvent(kSerialA));
  port->Feed(List("BLELISTDISCOVERY", {entry("02", kSerialB, "11"), entry("02", kSerialB, "12")}, false));
  ASSERT_TRUE(WaitEvent(kSerialB));
  EXPECT_EQ(Record(kSerialA).Characteristics.size(), 2u);
  EXPECT_EQ(Record(kSerialB).Characteristics.size(), 1u);
  EXPECT_EQ(EventLines()[0].rfind(R"({"event":"DeviceConnected","payload":{"updated_at":")", 0), 0u);
}

// The colour scan characteristic marks A as chromell. B has it too, but its spectral one comes
// later and makes it lumeno. Both records are created, yet only B, the serial of the last entry,
// is refreshed and reported.
TEST_F(PeripheralTest, ServiceListWithTwoSerialsReportsOnlyTheLast) {
  Start();
  port->Feed(List("BLELISTDISCOVERY",
                  {Entry("01", "11", "02", usbserial::ColorScanChar, kSerialA),
                   Entry("02", "11", "02", usbserial::ColorScanChar, kSerialB),
                   Entry("02", "12", "02", usbserial::SpectralScanChar, kSerialB)}));
  ASSERT_TRUE(WaitEvent("DeviceConnected"));
  ASSERT_TRUE(Eventually([&] { return !Commands().empty(); }));
  EXPECT_EQ(Peripherals(), 2u);
  const std::string line = EventLines().at(0);
  EXPECT_NE(line.find(std::string(R"("serial":")") + kSerialB), std::string::npos);
  EXPECT_NE(line.find(R"("device_type":"lumeno")"), std::string::npos);  // the last marking wins
  EXPECT_EQ(Record(kSerialA).DeviceType, "chromell");
  // FFFE is the 16-bit negative of the field sum, here 2. B has no battery or confirm
  // characteristic, so its refresh is the signal strength query alone.
  EXPECT_EQ(Commands(), std::vector<std::string>{"$BLECHECKRSSI,02,FFFE$"});
  EXPECT_EQ(EventLines().size(), 1u);
}

TEST_F(PeripheralTest, BadEntryChecksumKeepsEarlierEntriesAndAsksForTheListAgain) {
  Script("BLELISTCHARS,01,FFFF$",
         {List("BLELISTCHARS", {Entry("01", "11", "02", usbserial::BatteryChar, kSerialA),
                                Entry("01", "12", "02", usbserial::ButtonChar, kSerialA)})});
  Start();
  // The bad second entry ends this list without a report: the first entry stays on the record, and
  // the list is requested again. The repeat appends its two entries without looking for
  // duplicates, hence three, and brings the only event.
  port->Feed(List("BLELISTDISCOVERY", {Entry("01", "11", "02", usbserial::BatteryChar, kSerialA),
                                       Entry("01", "12", "02", usbserial::ButtonChar, kSerialA, true)}));
  // The repeated listing arrives unclaimed and reaches the clients.
  ASSERT_TRUE(WaitEvent("DeviceConnected"));
  EXPECT_EQ(Commands().at(0), "BLELISTCHARS,01,FFFF$");
  EXPECT_TRUE(h.out.Contains("[PROCESSOR] invalid checksum [01 12 02 "));
  // One characteristic from the broken list, two from the repeat.
  EXPECT_EQ(Record(kSerialA).Characteristics.size(), 3u);
  EXPECT_EQ(EventLines().size(), 1u);
}

TEST_F(PeripheralTest, BadEntryInARequestedListingSendsTheListingAgain) {
  // Two replies in turn: the first listing is bad, the second good. One Write covers both, so the
  // caller sees a success and not the checksum failure.
  Script("BLELISTCHARS,01,FFFF$",
         {List("BLELISTCHARS", {Entry("01", "11", "02", usbserial::BatteryChar, kSerialA, true)}),
          List("BLELISTCHARS", {Entry("01", "11", "02", usbserial::BatteryChar, kSerialA)})});
  Start();
  auto listed = h.Write(usbserial::ListCharsCommand(1));
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  EXPECT_EQ(listed->EventName, "DeviceConnected");
  // The listing's report comes once the peripheral has been refreshed.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"BLELISTCHARS,01,FFFF$", "BLELISTCHARS,01,FFFF$",
                                                  "$BLECHECKRSSI,01,FFFF$", "$BLECHARREAD,01,11,FFEE$"}));
  EXPECT_TRUE(EventLines().empty());
}

TEST_F(PeripheralTest, ServiceListsWithoutAnEntryFailDiscovery) {
  Start();
  // One field and then three follow the name, both short of a full entry. The failure report has
  // no payload, and no record is made.
  port->Feed(Frame("BLELISTDISCOVERY,01"));
  port->Feed(Frame("BLELISTDISCOVERY,01,02,03"));
  ASSERT_TRUE(events.WaitFor(2));
  for (const auto& line : EventLines()) {
    EXPECT_EQ(line, R"({"event":"DeviceConnected","error_code":"ek-service-discovery-failed"})");
  }
  EXPECT_EQ(Peripherals(), 0u);
}

TEST_F(PeripheralTest, ConnectionCheckListsEachHeldLinkInOrder) {
  // These replies have to be scripted before Start(), as the check is part of the adoption.
  Script("$BLECHECKCONNECTIONS$", {ConnectionList({"01", "02"})});
  Script("BLELISTCHARS,01,FFFF$", {List("BLELISTCHARS", {Entry("01", "11", "02", usbserial::BatteryChar, kSerialA)})});
  Script("BLELISTCHARS,02,FFFE$", {List("BLELISTCHARS", {Entry("02", "11", "02", usbserial::BatteryChar, kSerialB)})});
  Start();  // adoption runs the check
  EXPECT_TRUE(h.out.Contains(std::string(32, '*') + " [1 2] " + std::string(30, '*') + "\n"));
  EXPECT_TRUE(h.out.Contains("[SERVICE DISCOVERY] found existing connection 2"));
  std::vector<std::string> listings;
  // All writes are searched here, since Commands() leaves out those made during adoption.
  for (const auto& c : port->Writes()) {
    if (c.rfind("BLELISTCHARS", 0) == 0) listings.push_back(c);
  }
  EXPECT_EQ(listings, (std::vector<std::string>{"BLELISTCHARS,01,FFFF$", "BLELISTCHARS,02,FFFE$"}));
  EXPECT_EQ(Peripherals(), 2u);
  // The listings' reports were claimed by the listing commands, not forwarded.
  EXPECT_TRUE(EventLines().empty());
}

TEST_F(PeripheralTest, ConnectionCheckAsksAgainAfterABadEntry) {
  // The adoption's check uses up the bad reply, asks again and gets the empty list. That one is
  // last and repeats, so the explicit check below succeeds with no links.
  Script("$BLECHECKCONNECTIONS$", {ConnectionList({"01"}, true), ConnectionList({})});
  Start();
  auto checked = h.Run(usbserial::CheckConnections(h.link));
  ASSERT_TRUE(checked.ok()) << checked.error().text();
  EXPECT_TRUE(h.out.Contains("[PROCESSOR] invalid check sum"));
  EXPECT_TRUE(h.out.Contains(std::string(32, '*') + " [] " + std::string(30, '*')));
}

TEST_F(PeripheralTest, DisconnectionRemovesTheRecordAndReportsTheCode) {
  Start();
  Add(1, kSerialA);
  Add(2, kSerialB);
  Add(3, "AABBCCDDEE03");
  port->Feed(Frame(WithChecksum("BLEDISCONNECT", {"01"})));
  ASSERT_TRUE(WaitEvent("Disconnect"));
  EXPECT_EQ(EventLines()[0], std::string(R"({"event":"Disconnect","payload":{"serial":")") + kSerialA + "\"}}");
  EXPECT_EQ(Peripherals(), 2u);
  EXPECT_EQ(h.OnIo([&] { return device->Registry().List()[0]->ConnectionHandle(); }), 3);

  port->Feed(Frame(WithChecksum("BLE DISCONNECTED", {"02", "0202", "aabbccddee02"})));
  ASSERT_TRUE(events.WaitFor(2));
  EXPECT_EQ(EventLines()[1],
            R"({"event":"DeviceDisconnected","error_code":"ek-connection-timed-out",)"
            R"("payload":{"disconnect_code":"0202","serial":"AABBCCDDEE02"}})");
  port->Feed(Frame(WithChecksum("BLE DISCONNECTED", {"09", "0213", "AABBCCDDEE09"})));
  ASSERT_TRUE(events.WaitFor(3));
  EXPECT_EQ(EventLines()[2],
            R"({"event":"DeviceDisconnected","error_code":"ek-connection-lost",)"
            R"("payload":{"disconnect_code":"0213","serial":"AABBCCDDEE09"}})");
  EXPECT_TRUE(h.out.Contains("[DISCONNECTED] error code: 0213"));
  EXPECT_EQ(Peripherals(), 1u);

  // Short replies are ignored with a warning.
  port->Feed(Frame("BLEDISCONNECT"));
  port->Feed(Frame(WithChecksum("BLE DISCONNECTED", {"03", "0213"})));
  EXPECT_TRUE(Eventually([&] { return h.out.Count("[WARNING] short reply") == 2; }));
  EXPECT_EQ(Peripherals(), 1u);
}

TEST_F(PeripheralTest, IncomingDataGoesToItsDecoderOrEvent) {
  Start();
  const BluetoothDevicePtr d = Add(1, kSerialA, LumenoEntries("01", kSerialA));
  const auto data = [](const char* index, const char* offset, const char* hex) {
    return Frame(WithChecksum("BLE_DATA", {"01", index, "00", offset, "04", hex}));
  };
  port->Feed(data("18", "02", "AABBCCDD"));  // from the offset on: CC DD
  ASSERT_TRUE(events.WaitFor(1));
  EXPECT_EQ(StateOf(d).LumenoInfo.CalibrationSenseValues, std::vector<double>{0xCCDD / 65535.0 + 0.2});
  port->Feed(data("18", "09", "AABBCCDD"));  // nothing left past the end: values kept
  port->Feed(data("14", "00", "01"));
  port->Feed(data("1F", "00", "01"));
  port->Feed(data("19", "00", "01"));
  port->Feed(Frame(WithChecksum("BLE_DATA", {"33", "18", "00", "00", "02", "0001"})));
  ASSERT_TRUE(events.WaitFor(5));
  ASSERT_TRUE(Eventually([&] { return h.out.Contains("[WARNING] ignoring ble event"); }));
  std::vector<std::string> lines = EventLines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"event":"BluetoothData","error_code":"ek-characteristic-missing"})",
                       R"({"event":"BluetoothData"})", R"({"event":"BluetoothData"})",
                       R"({"event":"BluetoothData"})",
                       std::string(R"({"event":"ButtonDidPress","payload":{"serial":")") + kSerialA + "\"}}"}));
  EXPECT_EQ(StateOf(d).LumenoInfo.CalibrationSenseValues.size(), 1u);
  EXPECT_TRUE(h.out.Contains("no handler for bluetooth data char: " +
                             usbserial::UUIDString(usbserial::ErrorNotiChar)));
}

TEST_F(PeripheralTest, SignalStrengthValueLandsOnTheRecord) {
  Start();
  const BluetoothDevicePtr d = Add(2, kSerialA);
  port->Feed(Frame(WithChecksum("RSSI", {"02", "C5"})));
  EXPECT_TRUE(Eventually([&] { return StateOf(d).RSSI == -59; }));
  EXPECT_TRUE(EventLines().empty());
}

TEST_F(PeripheralTest, WriteAcknowledgementCarriesTheWrittenCharacteristic) {
  Start();
  Add(1, kSerialA, LumenoEntries("01", kSerialA));
  port->Feed(Frame(WithChecksum("BLECHARWRITE", {"01", "15", "01"})));
  port->Feed(Frame(WithChecksum("BLECHARWRITE", {"01", "16"})));  // notify: waits for data
  port->Feed(Frame(WithChecksum("BLECHARWRITE", {"01", "1F"})));  // unknown index
  ASSERT_TRUE(events.WaitFor(1));
  ASSERT_TRUE(Eventually([&] { return h.out.Contains("[WARNING] write acknowledgement"); }));
  EXPECT_EQ(EventLines(),
            std::vector<std::string>{
                std::string(R"({"event":"BleWriteAck","payload":{"serial":")") + kSerialA +
                R"(","characteristic":{"handle":1,"index":21,"properties":8,"uuid":")" +
                usbserial::UUIDString(usbserial::ConnectionConfirmChar) + R"("},"data":"AQ=="}})"});
}

TEST(CompletionTests, ReadWantsTheHandleTextWriteTheNumber) {
  usbserial::Characteristic c;
  // Both numbers contain a hex letter, so their text can differ in case. Handle 10 and index 30
  // sum to 0x28, giving FFD8; the write adds a length of 1 and a byte of 1, giving FFD6.
  c.Handle = 10;
  c.Index = 0x1E;
  c.Properties = 0x08;
  const auto read = usbserial::CharacteristicReadCommand(c);
  const auto write = usbserial::CharacteristicWriteCommand(c, {0x01});
  EXPECT_EQ(read.command, "$BLECHARREAD,0a,1E,FFD8$");
  EXPECT_EQ(write.command, "BLECHARWRITE,0a,1E,1,01,FFD6$");
  // The read compares the handle as exact text, so 0A fails, but takes the index in either case.
  // The write takes both in either case. A reply too short to hold the index does not match.
  EXPECT_TRUE(read.IsResponseMatch({"BLE_DATA", "0a", "1e", "00"}));
  EXPECT_FALSE(read.IsResponseMatch({"BLE_DATA", "0A", "1E", "00"}));
  EXPECT_FALSE(read.IsResponseMatch({"BLE_DATA", "0a"}));
  EXPECT_TRUE(write.IsResponseMatch({"BLECHARWRITE", "0A", "1E", "F0"}));
  EXPECT_TRUE(write.IsResponseMatch({"BLECHARWRITE", "0a", "1e", "F0"}));
  EXPECT_FALSE(write.IsResponseMatch({"BLE_DATA", "0a", "1E", "F0"}));
  // With the notify bit in place of write, the command waits for BLE_DATA and the acknowledgement
  // no longer matches. Empty data is sent as length 0 and an empty field.
  c.Properties = 0x10;
  const auto notify = usbserial::CharacteristicWriteCommand(c, {});
  EXPECT_EQ(notify.command, "BLECHARWRITE,0a,1E,0,,FFD8$");
  EXPECT_TRUE(notify.IsResponseMatch({"BLE_DATA", "0a", "1E", "F0"}));
  EXPECT_FALSE(notify.IsResponseMatch({"BLECHARWRITE", "0a", "1E", "F0"}));
}

TEST_F(PeripheralTest, ReadsAndWritesCheckTheirTargetFirst) {
  // The checks run in the order port, record, characteristic. The two failures after Start() leave
  // no command on the port.
  EXPECT_EQ(h.Run(usbserial::ReadCharacteristic(h.link, kSerialA, usbserial::BatteryChar)).error(),
            utils::SerialPortClosed);
  Start();
  Add(1, kSerialA, {Entry("01", "11", "02", usbserial::BatteryChar, kSerialA)});
  EXPECT_EQ(h.Run(usbserial::ReadCharacteristic(h.link, kSerialB, usbserial::BatteryChar)).error(),
            utils::ErrBluetoothDeviceNotConnected);
  EXPECT_EQ(h.Run(usbserial::WriteCharacteristic(h.link, kSerialA, usbserial::ButtonChar, {1})).error(),
            utils::ErrCharacteristingMissing);
  EXPECT_TRUE(Commands().empty());
  // Not writable: a warning, and the write still goes out.
  auto written = h.Run(usbserial::WriteCharacteristic(h.link, "aabbccddee01", usbserial::BatteryChar, {1, 2, 3}));
  ASSERT_TRUE(written.ok()) << written.error().text();
  EXPECT_EQ(written->EventName, "BleWriteAck");
  EXPECT_TRUE(h.out.Contains("[WARNING] writing to non-writable characteristic prop: 2 uuid: " +
                             usbserial::UUIDString(usbserial::BatteryChar)));
  // The 3 is the number of data bytes and counts towards the checksum: 1 + 0x11 + 3 + 1 + 2 + 3 =
  // 0x1B, so FFE5.
  EXPECT_EQ(Commands().back(), "BLECHARWRITE,01,11,3,01,02,03,FFE5$");
}

TEST_F(PeripheralTest, RefreshRunsItsStepsInOrderAndReadsOnceOnlyValuesOnce) {
  Value("11", "2E090000");  // battery 2350
  Value("12", "0101");      // charging, complete
  Value("13", "6023");
  Value("17", "8813000060090000");  // 5000 and 2400 scans: out of the window
  Value("18", "0000FFFF");
  Start();
  const BluetoothDevicePtr d = Add(1, kSerialA, LumenoEntries("01", kSerialA));
  // Signal strength and the heartbeat write at 15 come first, then battery, charging, firmware,
  // scan counts and calibration values. The counts have to follow the firmware, since the version
  // decides whether they are read at all, as OldLumenoFirmwareCountsAsCalibratedWithoutCounts
  // shows.
  h.Run(usbserial::RefreshDeviceInfo(h.link, *d));
  EXPECT_EQ(Commands(), (std::vector<std::string>{
                            "$BLECHECKRSSI,01,FFFF$", "BLECHARWRITE,01,15,1,01,FFE8$",
                            "$BLECHARREAD,01,11,FFEE$", "$BLECHARREAD,01,12,FFED$",
                            "$BLECHARREAD,01,13,FFEC$", "$BLECHARREAD,01,17,FFE8$",
                            "$BLECHARREAD,01,18,FFE7$"}));
  // The heartbeat's LED-off follows it; other commands may go out in between.
  ASSERT_TRUE(Eventually([&] {
    const auto w = port->Writes();
    return std::count(w.begin(), w.end(), "RGBOFF$") == 1;
  }));
  const auto writes = port->Writes();
  EXPECT_GT(std::find(writes.begin(), writes.end(), "RGBOFF$"),
            std::find(writes.begin(), writes.end(), "BLECHARWRITE,01,15,1,01,FFE8$"));
  BluetoothDeviceState s = StateOf(d);
  EXPECT_DOUBLE_EQ(s.Battery.Voltage, 3.9);
  EXPECT_EQ(s.Battery.Level, 33);
  EXPECT_TRUE(s.Battery.IsCharging && s.Battery.IsChargeComplete);
  EXPECT_EQ(s.FirmwareVersion, "60.23");
  EXPECT_EQ(s.LumenoInfo.CalibrationSenseValues, (std::vector<double>{0.2, 1.2}));
  // 5000 - 2400 = 2600 scans since calibration, which is too many.
  EXPECT_FALSE(s.LumenoInfo.IsCalibrated);
  EXPECT_NE(s.UpdatedAt, std::chrono::system_clock::time_point{});
  EXPECT_TRUE(h.out.Contains("[BLUETOOTH] refreshed lumeno scan counts"));

  // 1000 scans since calibration is still within the window; firmware and calibration values
  // are not read again.
  Value("17", "B80B0000D0070000");  // 3000 and 2000
  // Marks the end of the first run's commands, so that the slice below holds the second run alone.
  // Indexes 13 and 18 are absent from it because the record already has their values.
  const std::size_t before = Commands().size();
  h.Run(usbserial::RefreshDeviceInfo(h.link, *d));
  const std::vector<std::string> all = Commands();
  const std::vector<std::string> second(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(second, (std::vector<std::string>{"$BLECHECKRSSI,01,FFFF$", "BLECHARWRITE,01,15,1,01,FFE8$",
                                               "$BLECHARREAD,01,11,FFEE$", "$BLECHARREAD,01,12,FFED$",
                                               "$BLECHARREAD,01,17,FFE8$"}));
  EXPECT_TRUE(StateOf(d).LumenoInfo.IsCalibrated);
}

TEST_F(PeripheralTest, OldLumenoFirmwareCountsAsCalibratedWithoutCounts) {
  // 60.22 is just below the threshold of 60.23. The refresh then stops after the firmware read:
  // neither 17 nor 18 is requested, and the record counts as calibrated without a comparison.
  Value("13", "6022");
  Start();
  const BluetoothDevicePtr d = Add(1, kSerialA, LumenoEntries("01", kSerialA));
  h.Run(usbserial::RefreshDeviceInfo(h.link, *d));
  EXPECT_EQ(Commands().back(), "$BLECHARREAD,01,13,FFEC$");
  EXPECT_TRUE(StateOf(d).LumenoInfo.IsCalibrated);
  EXPECT_FALSE(h.out.Contains("refreshed lumeno scan counts"));
}

TEST_F(PeripheralTest, KeepAliveRefreshesOnlyRecordsOlderThanNinetySeconds) {
  Start();
  const BluetoothDevicePtr d = Add(1, kSerialA);
  // The pass takes the current time as an argument, so the test moves the clock instead of
  // waiting. At exactly 90 seconds the record is still fresh; at 91 it is refreshed. The first
  // pass leaves UpdatedAt at t0, so both ages are measured from the same point.
  const auto t0 = std::chrono::system_clock::now() - std::chrono::hours(1);
  h.OnIo([&] { d->State().UpdatedAt = t0; });
  h.Run(usbserial::SendKeepAlives(h.link, device, t0 + std::chrono::seconds(90)));
  EXPECT_TRUE(Commands().empty());
  h.Run(usbserial::SendKeepAlives(h.link, device, t0 + std::chrono::seconds(91)));
  EXPECT_EQ(Commands(), std::vector<std::string>{"$BLECHECKRSSI,01,FFFF$"});
  EXPECT_TRUE(h.out.Contains("[SERIAL] ----> keep_alive serial: " + std::string(kSerialA)));
}

// The engine's guarantees where peripheral replies meet timeouts.

class ShortTimeoutTest : public PeripheralTest {
 protected:
  // Half the fixture's default, because the tests here sit through a timeout in each round they
  // run.
  ShortTimeoutTest() : PeripheralTest(/*timeout_ms=*/150) {}
};

// Every order in which two scans' replies can come when the first times out before its data: each
// scan's acknowledgement, data and completion in that order, and the tethrin's replies of one kind
// in the order of the commands. The first scan's acknowledgement may come before its timeout
// ("a1|") or after. Whatever the order, the second scan answers with its own data.
std::vector<std::vector<std::string>> TwoScanOrderings() {
  // next_permutation stops once it wraps around, so it visits all orders only from a sorted start.
  // Of the 720, five keep the rules; a1 comes first in all five, so each also gets its early form,
  // ten in total.
  std::vector<std::string> replies = {"a1", "a2", "c1", "c2", "d1", "d2"};  // sorted
  const auto at = [](const std::vector<std::string>& o, const char* r) {
    return std::find(o.begin(), o.end(), r) - o.begin();
  };
  std::vector<std::vector<std::string>> orders;
  do {
    const auto& o = replies;
    const bool own = at(o, "a1") < at(o, "d1") && at(o, "d1") < at(o, "c1") &&
                     at(o, "a2") < at(o, "d2") && at(o, "d2") < at(o, "c2");
    const bool in_order =
        at(o, "a1") < at(o, "a2") && at(o, "d1") < at(o, "d2") && at(o, "c1") < at(o, "c2");
    // In a do-while, continue jumps to the condition, so the next permutation is still made.
    if (!own || !in_order) continue;
    orders.push_back(o);
    // The same order with the first acknowledgement before the timeout, when it comes first.
    if (o[0] == "a1") {
      std::vector<std::string> early = o;
      early[0] = "a1|";
      orders.push_back(early);
    }
  } while (std::next_permutation(replies.begin(), replies.end()));
  return orders;
}

TEST_F(ShortTimeoutTest, TheNextScanAnswersItsOwnDataInEveryOrderOfLateReplies) {
  const usbserial::Characteristic scan =
      usbserial::newCharacteristic("01", "16", "18", sim::HexBytes(usbserial::SpectralScanChar), kSerialA);
  const std::string write = usbserial::CharacteristicWriteCommand(scan, {1}).command;
  const std::string ack = Frame(WithChecksum("BLECHARWRITE", {"01", "16"}));
  const std::map<std::string, std::string> frames = {
      {"a1", ack}, {"a2", ack},
      {"d1", Frame(WithChecksum("BLE_DATA", {"01", "16", "00", "00", "02", "0000"}))},
      {"d2", Frame(WithChecksum("BLE_DATA", {"01", "16", "00", "00", "02", "FFFF"}))},
      {"c1", Frame("BLE Procedure Complete")}, {"c2", Frame("BLE Procedure Complete")},
      {"E", Frame("ERROR,0007")}};
  utils::Response own("Scan");
  own.With(utils::SenseValuePayload{{1.0}});
  // The query the engine writes before the second scan (the first still owes it its replies) gets
  // no answer here: the tethrin is slow, so the second scan goes out once the query has timed out
  // and the first scan's replies meet both scans.
  Script("$VER$", {""});
  Start();
  Add(1, kSerialA, LumenoEntries("01", kSerialA));

  std::vector<std::vector<std::string>> orders = TwoScanOrderings();
  ASSERT_EQ(orders.size(), 10u);
  // Resends: the second scan draws an error first and goes out again. The error may be the
  // refusal of an earlier write (the first scan's, or the unanswered query's), so the engine
  // expects the second scan's first write to be answered too; here it is.
  orders.push_back({"a1|", "E", "d1", "c1", "a2", "d2", "c2", "a2", "d2", "c2"});
  orders.push_back({"E", "a1", "a2", "d1", "c1", "d2", "c2", "a2", "d2", "c2"});
  for (const std::vector<std::string>& order : orders) {
    std::string text;
    for (const std::string& r : order) text += r + " ";
    SCOPED_TRACE(text);
    const bool early = order[0] == "a1|";
    const std::size_t writes = port->Count(write);
    const std::uint64_t dropped = LateDropped();
    Script(write, {early ? ack : "", ""});
    auto first = h.Run(usbserial::WriteCharacteristic(h.link, kSerialA, usbserial::SpectralScanChar, {1}));
    EXPECT_EQ(first.error(), utils::ErrCommandTimedOut);
    auto second = StartOn(h.io, usbserial::WriteCharacteristic(h.link, kSerialA, usbserial::SpectralScanChar, {1}));
    ASSERT_TRUE(Eventually([&] { return port->Count(write) == writes + 2; }));
    for (std::size_t i = early ? 1 : 0; i < order.size(); ++i) {
      if (order[i] == "E") {
        // The resend is on the wire before the tethrin's next replies.
        port->Feed(frames.at("E"));
        ASSERT_TRUE(Eventually([&] { return port->Count(write) == writes + 3; }));
        continue;
      }
      port->Feed(frames.at(order[i]));
    }
    auto r = Get(second);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(handlers::EncodeResponse(*r), handlers::EncodeResponse(own));
    // Each of the first scan's replies after its timeout is dropped, save the completion, which
    // only frees nothing; so is the answer of a second set after a resend.
    const bool resent = std::find(order.begin(), order.end(), "E") != order.end();
    EXPECT_EQ(LateDropped() - dropped, (early ? 1u : 2u) + (resent ? 1u : 0u));
    EXPECT_TRUE(h.OnIo([&] { return device->LateCommands(); }) == 0u);
  }
  EXPECT_TRUE(h.out.Contains("[WARNING] dropping late reply [BLE_DATA 01 16 00 00 02 0000 "));
  EXPECT_TRUE(EventLines().empty());
}

TEST_F(ShortTimeoutTest, ALateListingForOneLinkNeverAnswersTheListingForAnother) {
  const std::string list_a =
      List("BLELISTCHARS", {Entry("01", "11", "02", usbserial::BatteryChar, kSerialA)});
  const std::string list_b =
      List("BLELISTCHARS", {Entry("02", "11", "02", usbserial::BatteryChar, kSerialB)});
  Script("BLELISTCHARS,01,FFFF$", {""});
  Script("BLELISTCHARS,02,FFFE$", {""});
  Start();
  // Link 01's listing times out; its answer comes once link 02's listing is on the wire, before
  // or after the acknowledgement-less answer of 02.
  for (const bool late_first : {true, false}) {
    SCOPED_TRACE(late_first ? "late listing first" : "own listing first");
    const std::uint64_t dropped = LateDropped();
    EXPECT_EQ(h.Write(usbserial::ListCharsCommand(1)).error(), utils::ErrCommandTimedOut);
    const std::size_t before = port->Count("BLELISTCHARS,02,FFFE$");
    auto listed = StartOn(h.io, h.link.Write(usbserial::ListCharsCommand(2)));
    ASSERT_TRUE(Eventually([&] { return port->Count("BLELISTCHARS,02,FFFE$") == before + 1; }));
    port->Feed(late_first ? list_a + list_b : list_b + list_a);
    auto r = Get(listed);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->EventName, "DeviceConnected");
    EXPECT_NE(handlers::EncodeResponse(*r).find(kSerialB), std::string::npos);
    EXPECT_EQ(LateDropped() - dropped, 1u);
    EXPECT_EQ(Record(kSerialB).ConnectionHandle, 2);
    EXPECT_FALSE(h.OnIo([&] { return device->Registry().FindConnectedDevice(kSerialA); }));
    (void)h.OnIo([&] { return device->Registry().RemoveBluetoothDevice(2); });
  }
}

TEST_F(PeripheralTest, LostReplyToARepeatedListingHoldsTheNextCommandBackAboutOneTimeout) {
  Script("BLELISTCHARS,01,FFFF$",
         {List("BLELISTCHARS", {Entry("01", "11", "02", usbserial::BatteryChar, kSerialA, true)}), ""});
  Start();
  auto listed = StartOn(h.io, h.link.Write(usbserial::ListCharsCommand(1)));
  // Two writes mean the bad listing has been repeated, so $VER$ has to wait behind the repeat.
  // That gives up after 300 ms, well within the 900 ms allowed here.
  ASSERT_TRUE(Eventually([&] { return port->Count("BLELISTCHARS,01,FFFF$") == 2; }));
  auto next = StartOn(h.io, h.link.Write(usbserial::TethrinVersion()));
  // The waiting bound is six timeouts; the repeat's lost reply may cost one.
  EXPECT_TRUE(Eventually([&] { return port->Count("$VER$") == 1; }, 3 * 300ms));
  EXPECT_EQ(Get(listed).error(), utils::ErrCommandTimedOut);
  EXPECT_TRUE(Get(next).ok());
}

TEST_F(PeripheralTest, LostReplyToARepeatedConnectionCheckHoldsTheNextCommandBackAboutOneTimeout) {
  Start();
  // Scripted after Start(), unlike in ConnectionCheckAsksAgainAfterABadEntry, so that the bad
  // reply goes to this check and not to the adoption's. Adoption, check and repeat make the three
  // writes waited for.
  Script("$BLECHECKCONNECTIONS$", {ConnectionList({"01"}, true), ""});
  auto checked = StartOn(h.io, usbserial::CheckConnections(h.link));
  ASSERT_TRUE(Eventually([&] { return port->Count("$BLECHECKCONNECTIONS$") == 3; }));  // with the plug's
  auto next = StartOn(h.io, h.link.Write(usbserial::TethrinVersion()));
  EXPECT_TRUE(Eventually([&] { return port->Count("$VER$") == 1; }, 3 * 300ms));
  EXPECT_EQ(Get(checked).error(), utils::ErrCommandTimedOut);
  EXPECT_TRUE(Get(next).ok());
}

TEST_F(PeripheralTest, ListingWhoseRefreshOutlastsATimeoutStillCompletesWithItsReport) {
  Script("BLELISTCHARS,01,FFFF$",
         {List("BLELISTCHARS", {Entry("01", "11", "02", usbserial::BatteryChar, kSerialA),
                                Entry("01", "12", "02", usbserial::StatusCharginChar, kSerialA)})});
  Value("11", "2E090000");
  Start();
  // Each of the refresh's round trips stays within the timeout; together they outlast it.
  Delay("$BLECHECKRSSI", 210ms);
  // One signal strength query and two reads at 210 ms make about 630 ms against a timeout of 300.
  // The delays are set after Start() and so do not slow the adoption.
  Delay("$BLECHARREAD", 210ms);
  auto listed = h.Write(usbserial::ListCharsCommand(1));
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  EXPECT_EQ(listed->EventName, "DeviceConnected");
  EXPECT_EQ(Commands(), (std::vector<std::string>{"BLELISTCHARS,01,FFFF$", "$BLECHECKRSSI,01,FFFF$",
                                                  "$BLECHARREAD,01,11,FFEE$", "$BLECHARREAD,01,12,FFED$"}));
  EXPECT_GT(Record(kSerialA).Battery.Voltage, 0.0);
  EXPECT_TRUE(EventLines().empty());
  EXPECT_FALSE(h.out.Contains("no reply claimed"));
}

}  // namespace
}  // namespace bridge::testing

namespace bridge::testing {
namespace {

// A reused handle: the disconnection of the peripheral on link 01 was lost (a garbled report), and
// the tethrin gives link 01 to another peripheral. Its listing replaces the stale record, so
// lookups by handle find the new peripheral, and the registry lists the old serial no more.
TEST_F(PeripheralTest, AListingOnAReusedHandleReplacesTheStaleRecord) {
  Start();
  Add(1, kSerialA, LumenoEntries("01", kSerialA));
  Value("11", "2E090000");
  port->Feed(List("BLELISTDISCOVERY", {Entry("01", "11", "0A", usbserial::BatteryChar, kSerialB)}));
  ASSERT_TRUE(WaitEvent(kSerialB));
  EXPECT_EQ(Peripherals(), 1u);
  EXPECT_FALSE(h.OnIo([&] { return device->Registry().FindConnectedDevice(kSerialA); }));
  EXPECT_EQ(h.OnIo([&] { return device->Registry().findConnectedDevice(1)->Serial(); }), kSerialB);
  // The report carries the new peripheral's own readings.
  EXPECT_DOUBLE_EQ(Record(kSerialB).Battery.Voltage, usbserial::BatteryFromReading(2350, false).Voltage);
}

// The tethrin finishes reads of a link it no longer holds at once, acknowledged and complete but
// without data: the read fails, and the refresh reports the link as gone instead of a record
// that describes nothing.
TEST_F(PeripheralTest, ARefreshWhoseReadsComeBackWithoutDataReportsTheLinkGone) {
  const std::string ack = Frame(WithChecksum("BLECHARREAD", {"01", "11"}));
  Script("$BLECHARREAD,01,11,FFEE$", {ack + Frame("BLE Procedure Complete")});
  Start();
  const BluetoothDevicePtr d = Add(1, kSerialA, LumenoEntries("01", kSerialA));
  EXPECT_EQ(h.Run(usbserial::ReadCharacteristic(h.link, kSerialA, usbserial::BatteryChar)).error(),
            utils::ErrBluetoothDeviceNotConnected);
  EXPECT_EQ(h.Run(usbserial::RefreshDeviceInfo(h.link, *d)), utils::ErrBluetoothDeviceNotConnected);
  // The refresh stopped there: nothing after the battery read went out.
  EXPECT_EQ(Commands().back(), "$BLECHARREAD,01,11,FFEE$");
  EXPECT_TRUE(h.out.Contains("without its data: the link is gone"));
}

}  // namespace
}  // namespace bridge::testing
