// The simulated tethrin at the byte level: commands in (as the service writes them), exact frames
// out, checksums valid by the service's own line rules.
#include "sim/tethrin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/reply_text.h"
#include "sim/sim_test_util.h"
#include "sim/uuids.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/line_format.h"
#include "usbserial/reply_router.h"

namespace bridge::sim {
namespace {

using namespace bridge::sim::testing;

// Whether a reply passes its line checksum as the service tests it, by its row of the table.
bool passesChecksum(const usbserial::Fields& fields) {
  return usbserial::ValidateMessageParams(
      fields, fields.empty() ? nullptr : usbserial::FindReplyKind(fields[0]), quietLog());
}
using ::testing::ElementsAre;
using ::testing::Optional;

// Feeds command text straight into a Tethrin and checks the outputs that receive() returns, with
// no threads or real waiting: a delay is just a number on an output. Command text mostly comes
// from the service's own builders, and the answers go back through its checksum test, so both
// directions are held to the same rules. The tests start with two unlinked peripherals, and those
// that address a characteristic first connect for a handle and then look up the index. Knobs on
// the Tethrin or on a peripheral set up values and failures before the command that should show
// them.
constexpr std::string_view kLumeno = "0A1B2C3D4E5F";
constexpr std::string_view kChromell = "C4A000000001";

class TethrinTest : public ::testing::Test {
 protected:
  TethrinTest() {
    tethrin.addPeripheral(Peripheral(PeripheralKind::Lumeno, std::string(kLumeno), -59));
    tethrin.addPeripheral(Peripheral(PeripheralKind::Chromell, std::string(kChromell), -70));
  }

  // Keeps the parsed fields and drops the delays; tests that check timing or exact bytes call
  // receive() themselves.
  std::vector<Fields> send(const std::string& command) { return replies(tethrin.receive(command)); }

  // Throws on value() when no link came about, so a test cannot go on with a handle that does not
  // exist.
  std::uint8_t connect(std::string_view serial) {
    send(usbserial::ConnectText(serial));
    return tethrin.handleOf(serial).value();
  }

  // Asks the peripheral itself and not the adapter's listing, so it works before a link exists. A
  // uuid the peripheral lacks makes value() throw.
  std::uint8_t indexOf(std::string_view serial, std::string_view uuid) {
    std::uint8_t index = 0;
    tethrin.withPeripheral(serial, [&](Peripheral& p) { index = p.indexOf(uuid).value(); });
    return index;
  }

  Tethrin tethrin;
};

TEST_F(TethrinTest, VersionIsOneExactFrame) {
  // The last field is the 16-bit two's complement of the sum of the hex values before it: 01 + 02
  // = 3 and 10000 - 3 = FFFD. Below, 1A + 05 = 1F gives FFE1.
  EXPECT_EQ(joined(tethrin.receive("$VER$")), "\x02VER,01,02,FFFD\x03");
  tethrin.setFirmwareVersion("1A", "05");
  EXPECT_EQ(joined(tethrin.receive("$VER$")), "\x02VER,1A,05,FFE1\x03");
}

TEST_F(TethrinTest, CommandsSplitAcrossReadsAreReassembled) {
  EXPECT_TRUE(tethrin.receive("$VE").empty());
  // One read may end a command and begin the next: "R$" completes VER, while "$BLESTOP" is kept
  // for the following call.
  EXPECT_THAT(names(send("R$$BLESTOP")), ElementsAre("VER"));
  EXPECT_THAT(names(send("DISCOVERY$RGBOFF$")), ElementsAre("BLESTOPDISCOVERY", "RGBOFF"));

  Outputs out;
  // One character per call is the hardest split; the output of each call is gathered so that a
  // reply sent too early or twice would show up.
  for (char c : usbserial::ConnectText(kLumeno)) {
    auto part = tethrin.receive(std::string_view(&c, 1));
    out.insert(out.end(), part.begin(), part.end());
  }
  EXPECT_THAT(names(replies(out)), ElementsAre("BLECONNECT", "BLE CONNECTED", "BLELISTDISCOVERY",
                                               "BLE Procedure Complete"));
  EXPECT_THAT(tethrin.commands().texts(),
              ElementsAre("$VER$", "$BLESTOPDISCOVERY$", "RGBOFF$", usbserial::ConnectText(kLumeno)));
}

TEST_F(TethrinTest, AdapterCommandsAnswerWithTheirReply) {
  struct Case {
    std::string command;
    std::string frame;
  };
  // The two checksum cases are off by one. 3B + A + 48 = 8D needs FF73 but FF74 is sent; the
  // serial's bytes add up to 13B, which needs FEC5 but FEC4 is sent. Handle 7 is unknown because
  // nothing is linked in this test.
  const Case cases[] = {
      {usbserial::LedOnText(utils::Purple), "RGBON"},
      {usbserial::LedOffText(), "RGBOFF"},
      {usbserial::StopDiscoveryText(), "BLESTOPDISCOVERY"},
      {usbserial::CheckConnectionsText(), "BLECHECKCONNECTIONS"},
      {"$FOO$", "Unrecognized Command"},
      {"RGBON,3B, A,48,FF74$", "ERROR,0007"},            // wrong checksum
      {"$BLECONNECT,0A1B2C3D4E5F,FEC4$", "ERROR,0007"},  // wrong checksum
      {"BLECHARWRITE,01,12,2,20,FFCC$", "ERROR,0007"},   // length says 2, one byte follows
      {usbserial::RssiText(7), "ERROR,0002"},            // no such link
      {usbserial::DisconnectText(7), "ERROR,0002"},
      {usbserial::ListCharsText(7), "BLELISTCHARS,07"},  // lists nothing: two fields
  };
  // All cases share one Tethrin, so a refused command must also leave the input ready for the next
  // one.
  for (const auto& c : cases) {
    EXPECT_EQ(joined(tethrin.receive(c.command)), Frame(c.frame)) << c.command;
  }
}

TEST_F(TethrinTest, LedCommandsSetAndClearTheLed) {
  send(usbserial::LedOnText(utils::Cyan));
  EXPECT_THAT(tethrin.led(), Optional(ElementsAre(4, 100, 100)));
  send(usbserial::LedOffText());
  // Off is the absence of a colour, not a colour of zeros.
  EXPECT_EQ(tethrin.led(), std::nullopt);
}

TEST_F(TethrinTest, DiscoveryAnnouncesAdvertisingPeripheralsWithReversedServiceUuid) {
  connect(kChromell);  // linked peripherals do not advertise
  auto r = send(usbserial::StartDiscoveryText());
  ASSERT_THAT(names(r), ElementsAre("BLESTARTDISCOVERY", "DISCOVERED"));
  const Fields& d = r[1];
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[1], kLumeno);
  std::string canonical;
  for (std::size_t i = d[2].size(); i >= 2; i -= 2) canonical += d[2].substr(i - 2, 2);
  EXPECT_EQ(canonical, uuids::LumenoUUID);
  EXPECT_EQ(d[3], "C5");  // -59
  EXPECT_TRUE(passesChecksum(d));
  EXPECT_TRUE(tethrin.discovering());

  // A peripheral that starts advertising during discovery is announced at once.
  tethrin.setAdvertising(kLumeno, false);
  EXPECT_TRUE(tethrin.setAdvertising(kLumeno, false).empty());
  EXPECT_THAT(names(replies(tethrin.setAdvertising(kLumeno, true))), ElementsAre("DISCOVERED"));
  send(usbserial::StopDiscoveryText());
  EXPECT_TRUE(tethrin.setAdvertising(kLumeno, false).empty());
  EXPECT_TRUE(tethrin.setAdvertising(kLumeno, true).empty());
}

TEST_F(TethrinTest, ConnectSequenceListsTheServiceWithValidEntries) {
  Timing timing;
  timing.connect = std::chrono::milliseconds(40);
  tethrin.setTiming(timing);
  const Outputs out = tethrin.receive(usbserial::ConnectText(kLumeno));
  auto r = replies(out);
  ASSERT_THAT(names(r), ElementsAre("BLECONNECT", "BLE CONNECTED", "BLELISTDISCOVERY",
                                    "BLE Procedure Complete"));
  EXPECT_EQ(out[1].delay, std::chrono::milliseconds(40));
  EXPECT_EQ(out[3].bytes, "\x02" "BLE Procedure Complete\r\n\x03");
  for (std::size_t i : {0u, 1u}) EXPECT_TRUE(passesChecksum(r[i]));
  EXPECT_THAT(r[1], ElementsAre("BLE CONNECTED", "01", std::string(kLumeno), ::testing::_));

  const auto list = entries(r[2], 6, 1);
  ASSERT_EQ(list.size(), 9u);  // every lumeno characteristic, none cut off
  bool has_scan = false;
  for (const auto& e : list) {
    EXPECT_TRUE(entryValid(e)) << ::testing::PrintToString(e);
    EXPECT_EQ(e[0], "01");
    EXPECT_EQ(e[1].size(), 2u);  // indexes are two hex digits
    EXPECT_EQ(e[4], kLumeno);
    has_scan = has_scan || e[3] == uuids::SpectralScanChar;
  }
  EXPECT_TRUE(has_scan);
  EXPECT_THAT(tethrin.links(), ElementsAre(::testing::Pair(1, std::string(kLumeno))));
}

TEST_F(TethrinTest, ConnectToAbsentPeripheralTimesOutWith0202) {
  Timing timing;
  timing.connectTimeout = std::chrono::milliseconds(250);
  tethrin.setTiming(timing);
  const Outputs out = tethrin.receive(usbserial::ConnectText("0000000000AA"));
  auto r = replies(out);
  ASSERT_THAT(names(r), ElementsAre("BLECONNECT", "BLE DISCONNECTED"));
  EXPECT_EQ(out[1].delay, std::chrono::milliseconds(250));
  EXPECT_THAT(r[1], ElementsAre("BLE DISCONNECTED", "00", "0202", "0000000000AA", ::testing::_));
  EXPECT_TRUE(passesChecksum(r[1]));
  EXPECT_TRUE(tethrin.links().empty());
}

TEST_F(TethrinTest, LinksAreListedAndRelisted) {
  connect(kLumeno);
  connect(kChromell);
  auto r = send(usbserial::CheckConnectionsText());
  ASSERT_EQ(r.size(), 1u);
  const auto list = entries(r[0], 3, 0);
  // Handles are given out from 1 upwards, in the order of the two connects.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0][0], "01");
  EXPECT_EQ(list[1][0], "02");
  for (const auto& e : list) EXPECT_TRUE(entryValid(e));

  auto chars = send(usbserial::ListCharsText(2));
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(chars[0][0], "BLELISTCHARS");
  const auto listed = entries(chars[0], 6, 1);
  // A chromell has seven characteristics where a lumeno has nine.
  EXPECT_EQ(listed.size(), 7u);
  for (const auto& e : listed) EXPECT_TRUE(entryValid(e));
}

TEST_F(TethrinTest, EntryLineBreaksDisappearWhenTheServiceSplitsTheReply) {
  tethrin.setEntryLineBreaks(true);
  connect(kLumeno);
  auto r = send(usbserial::ListCharsText(1));
  ASSERT_EQ(r.size(), 1u);
  const auto list = entries(r[0], 6, 1);
  ASSERT_EQ(list.size(), 9u);
  for (const auto& e : list) EXPECT_TRUE(entryValid(e));
}

TEST_F(TethrinTest, ReadsReturnEachValueInItsLayout) {
  const auto h = connect(kLumeno);
  tethrin.withPeripheral(kLumeno, [](Peripheral& p) {
    p.setBatteryReading(0x0A0B0C0D);
    p.setChargingBytes(0x00, 0x01);
    p.setScanCounts(5001, 4000);
  });
  struct Case {
    std::string_view uuid;
    std::string data;
  };
  const Case cases[] = {
      {uuids::BatteryChar, "0D0C0B0A"},
      {uuids::StatusCharginChar, "0001"},
      {uuids::FirmwareVersionChar, "6023"},
      {uuids::LumenoScanCounts, "89130000A00F0000"},
  };
  for (const auto& c : cases) {
    const auto index = indexOf(kLumeno, c.uuid);
    auto r = send(usbserial::CharReadText(h, index));
    ASSERT_THAT(names(r), ElementsAre("BLECHARREAD", "BLE_DATA", "BLE Procedure Complete"));
    const Fields& d = r[1];
    ASSERT_EQ(d.size(), 8u);
    EXPECT_EQ(d[1], utils::HandleText(h));
    EXPECT_EQ(d[2], utils::HexUpper(index));
    EXPECT_EQ(d[4], "00");  // offset
    EXPECT_EQ(d[6], c.data) << c.uuid;
    for (const auto& reply : r) EXPECT_TRUE(passesChecksum(reply));
  }
  // A write-only characteristic cannot be read.
  EXPECT_THAT(send(usbserial::CharReadText(h, indexOf(kLumeno, uuids::ConnectionConfirmChar))),
              ElementsAre(ElementsAre("ERROR", "0003")));
}

TEST_F(TethrinTest, ScanTriggerNotifiesTheSenseValues) {
  const auto h = connect(kLumeno);
  const auto scan = indexOf(kLumeno, uuids::SpectralScanChar);
  ASSERT_TRUE(tethrin.setSenseValues(kLumeno, {0.0, 1.0, 0.5, 1.5}));
  const std::uint8_t trigger[] = {kScanTrigger};
  auto r = send(usbserial::CharWriteText(h, scan, trigger));
  ASSERT_THAT(names(r), ElementsAre("BLECHARWRITE", "BLE_DATA", "BLE Procedure Complete"));
  EXPECT_EQ(r[1][2], utils::HexUpper(scan));
  EXPECT_EQ(r[1][6], "0000FFFF8000FFFF");  // clamped to 16 bits
  EXPECT_TRUE(passesChecksum(r[1]));

  int calls = 0;
  tethrin.setSenseSource(kLumeno, [&calls] {
    ++calls;
    return std::vector<double>{0.25};
  });
  r = send(usbserial::CharWriteText(h, scan, trigger));
  EXPECT_EQ(r.at(1)[6], "4000");
  EXPECT_EQ(calls, 1);
  tethrin.withPeripheral(kLumeno, [](Peripheral& p) { EXPECT_EQ(p.scanCount(), 5002u); });

  // Any other byte is taken but starts no measurement.
  const std::uint8_t other[] = {0x21};
  EXPECT_THAT(names(send(usbserial::CharWriteText(h, scan, other))),
              ElementsAre("BLECHARWRITE", "BLE Procedure Complete"));
}

TEST_F(TethrinTest, CalibrationWriteIsStoredAndReadBack) {
  const auto h = connect(kLumeno);
  const auto cal = indexOf(kLumeno, uuids::CalibrationSenseValuesChar);
  const auto stored = EncodeCalibrationValues(std::vector<double>{0.2, 0.45, 1.2, 0.7});
  EXPECT_EQ(HexBytes(stored), "00004000FFFF7FFF");
  auto r = send(usbserial::CharWriteText(h, cal, stored));
  EXPECT_THAT(names(r), ElementsAre("BLECHARWRITE", "BLE Procedure Complete"));
  EXPECT_THAT(r[0], ElementsAre("BLECHARWRITE", "01", utils::HexUpper(cal), "00", "00", "40", "00",
                                "ff", "ff", "7f", "ff", ::testing::_));
  EXPECT_TRUE(passesChecksum(r[0]));

  r = send(usbserial::CharReadText(h, cal));
  EXPECT_EQ(r.at(1)[6], "00004000FFFF7FFF");
  tethrin.withPeripheral(kLumeno, [](Peripheral& p) {
    EXPECT_EQ(p.lastCalibrationScanCount(), p.scanCount());  // a fresh calibration window
  });
}

TEST_F(TethrinTest, EmptyStoredCalibrationReadsAsNoBytesUntilTheNextCalibration) {
  const auto h = connect(kLumeno);
  const auto cal = indexOf(kLumeno, uuids::CalibrationSenseValuesChar);
  ASSERT_TRUE(tethrin.clearStoredCalibration(kLumeno));
  auto r = send(usbserial::CharReadText(h, cal));
  ASSERT_THAT(names(r), ElementsAre("BLECHARREAD", "BLE_DATA", "BLE Procedure Complete"));
  EXPECT_THAT(r[1], ElementsAre("BLE_DATA", utils::HandleText(h), utils::HexUpper(cal), "00", "00",
                                "00", "", ::testing::_));
  EXPECT_TRUE(passesChecksum(r[1]));

  const std::uint8_t stored[] = {0x12, 0x34};
  send(usbserial::CharWriteText(h, cal, stored));
  EXPECT_EQ(send(usbserial::CharReadText(h, cal)).at(1)[6], "1234");
}

TEST_F(TethrinTest, MissingCalibrationCharacteristicIsNeitherListedNorReachable) {
  // Taken while the characteristic is still there, so that the reads and writes below can address
  // it after its removal.
  const auto cal = indexOf(kLumeno, uuids::CalibrationSenseValuesChar);
  const auto scan = indexOf(kLumeno, uuids::SpectralScanChar);
  const auto battery = indexOf(kLumeno, uuids::BatteryChar);
  ASSERT_TRUE(tethrin.setCalibrationCharacteristic(kLumeno, false));

  // Connects and collects the uuids from the third reply. No disconnect is sent between the two
  // calls, so a repeated connect must bring the list again.
  const auto listed = [&] {
    const auto r = replies(tethrin.receive(usbserial::ConnectText(kLumeno)));
    std::vector<std::string> uuids;
    for (const auto& e : entries(r.at(2), 6, 1)) uuids.push_back(e[3]);
    return uuids;
  };
  // The local name hides the namespace only as a plain name; in front of :: the compiler still
  // finds the namespace.
  auto uuids = listed();
  EXPECT_EQ(uuids.size(), 8u);
  EXPECT_THAT(uuids, ::testing::Not(::testing::Contains(std::string(uuids::CalibrationSenseValuesChar))));
  // The rest keep their indexes, so only the calibration values are affected.
  EXPECT_EQ(indexOf(kLumeno, uuids::SpectralScanChar), scan);
  EXPECT_EQ(indexOf(kLumeno, uuids::BatteryChar), battery);
  const auto h = tethrin.handleOf(kLumeno).value();
  EXPECT_THAT(send(usbserial::CharReadText(h, cal)), ElementsAre(ElementsAre("ERROR", "0003")));
  const std::uint8_t stored[] = {0x12, 0x34};
  EXPECT_THAT(send(usbserial::CharWriteText(h, cal, stored)), ElementsAre(ElementsAre("ERROR", "0003")));

  ASSERT_TRUE(tethrin.setCalibrationCharacteristic(kLumeno, true));
  uuids = listed();
  EXPECT_EQ(uuids.size(), 9u);
  // Bringing the characteristic back gives it its old index, so an index the service remembers
  // stays valid.
  EXPECT_EQ(indexOf(kLumeno, uuids::CalibrationSenseValuesChar), cal);
}

TEST_F(TethrinTest, CalibrationKnobsRefuseWhatIsNoLumeno) {
  EXPECT_FALSE(tethrin.clearStoredCalibration(kChromell));
  EXPECT_FALSE(tethrin.setCalibrationCharacteristic(kChromell, false));
  EXPECT_FALSE(tethrin.clearStoredCalibration("0000000000AA"));
  EXPECT_FALSE(tethrin.setCalibrationCharacteristic("0000000000AA", false));
  // The refused call must also leave the chromell's own list at its full seven.
  tethrin.withPeripheral(kChromell, [](Peripheral& p) { EXPECT_EQ(p.characteristics().size(), 7u); });
}

TEST_F(TethrinTest, HeartbeatIsAcknowledgedWithoutData) {
  const auto h = connect(kChromell);
  const std::uint8_t beat[] = {0x01};
  auto r = send(usbserial::CharWriteText(h, indexOf(kChromell, uuids::ConnectionConfirmChar), beat));
  EXPECT_THAT(names(r), ElementsAre("BLECHARWRITE", "BLE Procedure Complete"));
  // Only the count on the peripheral shows the heartbeat, since the reply carries no BLE_DATA.
  tethrin.withPeripheral(kChromell, [](Peripheral& p) { EXPECT_EQ(p.heartbeats(), 1); });
  // The empty write carries an empty data field and is still well formed.
  r = send(usbserial::CharWriteText(h, indexOf(kChromell, uuids::ConnectionConfirmChar), {}));
  EXPECT_THAT(names(r), ElementsAre("BLECHARWRITE", "BLE Procedure Complete"));
  // Not writable: refused.
  EXPECT_THAT(send(usbserial::CharWriteText(h, indexOf(kChromell, uuids::BatteryChar), beat)),
              ElementsAre(ElementsAre("ERROR", "0003")));
}

TEST_F(TethrinTest, SignalStrengthIsAcknowledgedThenReported) {
  const auto h = connect(kLumeno);
  auto r = send(usbserial::RssiText(h));
  ASSERT_THAT(names(r), ElementsAre("BLECHECKRSSI", "RSSI"));
  EXPECT_EQ(r[0][1], "01");
  EXPECT_THAT(r[1], ElementsAre("RSSI", "01", "C5", ::testing::_));
  for (const auto& reply : r) EXPECT_TRUE(passesChecksum(reply));
}

TEST_F(TethrinTest, DisconnectEndsTheLinkAndReportsIt) {
  const auto h = connect(kLumeno);
  auto r = send(usbserial::DisconnectText(h));
  ASSERT_THAT(names(r), ElementsAre("BLEDISCONNECT", "BLE DISCONNECTED"));
  EXPECT_EQ(r[0][1], "01");
  // The reason is 0216 when the service asks for the disconnect; a link dropped by the peripheral
  // reports 0213.
  EXPECT_THAT(r[1], ElementsAre("BLE DISCONNECTED", "01", "0216", std::string(kLumeno), ::testing::_));
  EXPECT_TRUE(tethrin.links().empty());
  // Free again: it advertises and can be linked anew, on the lowest free handle.
  EXPECT_EQ(connect(kLumeno), 1);
}

TEST_F(TethrinTest, PeripheralEvents) {
  const auto h = connect(kLumeno);
  auto r = replies(tethrin.pressButton(kLumeno));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_THAT(r[0], ElementsAre("BLE_DATA", utils::HandleText(h),
                                utils::HexUpper(indexOf(kLumeno, uuids::ButtonChar)), "01", "00",
                                "01", "01", ::testing::_));
  EXPECT_TRUE(passesChecksum(r[0]));

  r = replies(tethrin.dropLink(kLumeno, kReasonRemoteUser));
  EXPECT_THAT(r, ElementsAre(ElementsAre("BLE DISCONNECTED", "01", "0213", std::string(kLumeno),
                                         ::testing::_)));
  EXPECT_TRUE(tethrin.pressButton(kLumeno).empty());  // no link, no event
  EXPECT_TRUE(tethrin.dropLink(kLumeno, kReasonRemoteUser).empty());
}

TEST_F(TethrinTest, CorruptedChecksumsFailTheServiceTestOnce) {
  tethrin.corruptNextChecksums(1);
  auto r = send("$VER$");
  EXPECT_FALSE(passesChecksum(r.at(0)));
  EXPECT_TRUE(passesChecksum(send("$VER$").at(0)));

  const auto h = connect(kLumeno);
  tethrin.corruptNextChecksums(2);
  const auto list = entries(send(usbserial::ListCharsText(h)).at(0), 6, 1);
  ASSERT_EQ(list.size(), 9u);
  EXPECT_FALSE(entryValid(list[0]));
  EXPECT_FALSE(entryValid(list[1]));
  EXPECT_TRUE(entryValid(list[2]));
}

TEST_F(TethrinTest, ErrorKnobsAnswerWithoutChangingState) {
  // The count covers commands of whatever kind: the connect and the first VER both fail, and the
  // second VER is answered.
  tethrin.failNext("0101", 2);
  EXPECT_EQ(joined(tethrin.receive(usbserial::ConnectText(kLumeno))), Frame("ERROR,0101"));
  EXPECT_EQ(joined(tethrin.receive("$VER$")), Frame("ERROR,0101"));
  EXPECT_TRUE(tethrin.links().empty());
  EXPECT_THAT(names(send("$VER$")), ElementsAre("VER"));

  const auto h = connect(kLumeno);
  // Failures chosen by the start of the command text leave others alone, so the signal strength
  // request below is answered before the rule is cleared.
  tethrin.failMatching("$BLECHARREAD", "0007");
  EXPECT_THAT(send(usbserial::CharReadText(h, indexOf(kLumeno, uuids::BatteryChar))),
              ElementsAre(ElementsAre("ERROR", "0007")));
  EXPECT_THAT(names(send(usbserial::RssiText(h))), ElementsAre("BLECHECKRSSI", "RSSI"));
  tethrin.clearFailures();
  EXPECT_THAT(names(send(usbserial::CharReadText(h, indexOf(kLumeno, uuids::BatteryChar)))),
              ElementsAre("BLECHARREAD", "BLE_DATA", "BLE Procedure Complete"));
}

TEST_F(TethrinTest, LinkLimitRefusesFurtherConnections) {
  tethrin.setMaxLinks(1);
  connect(kLumeno);
  // The second peripheral exists and is free, so the refusal comes from the limit alone.
  EXPECT_EQ(joined(tethrin.receive(usbserial::ConnectText(kChromell))), Frame("ERROR,0009"));
}

TEST_F(TethrinTest, LinksMadeBeforeTheServiceCameAreListed) {
  EXPECT_EQ(tethrin.linkNow(kChromell), 1);
  // Linking again returns the handle already held instead of taking a second one; the single list
  // entry below confirms it.
  EXPECT_EQ(tethrin.linkNow(kChromell), 1);
  EXPECT_EQ(tethrin.linkNow("FFFFFFFFFFFF"), std::nullopt);
  tethrin.resetInput();  // a replug forgets half a command, never a link
  const auto list = entries(send(usbserial::CheckConnectionsText()).at(0), 3, 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0][0], "01");
}

}  // namespace
}  // namespace bridge::sim
