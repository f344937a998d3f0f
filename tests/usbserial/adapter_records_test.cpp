// Small records of the adapter link: device types from service UUIDs, the LED commands, the
// write lock, the TethrinInfo JSON form and the routing table's shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "handlers/response_json.h"
#include "base/log.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/characteristics_io.h"
#include "usbserial/connection.h"
#include "usbserial/refresh.h"
#include "usbserial/device_type.h"
#include "usbserial/reply_router.h"
#include "usbserial/tethrin_info.h"

namespace bridge::usbserial {
namespace {

using namespace std::chrono_literals;

// The text lists the service's bytes last first: reading the pairs of 411d13da...a44c5089 from the
// end gives 89504ca4...da131d41, the canonical digits of LumenoUUID. Hex case makes no difference,
// and text that names no known service gives an empty type, as does malformed text.
TEST(ParseServiceUUID, RecognisesAdvertisedServicesInRadioByteOrderOnly) {
  const struct {
    const char* text;
    const char* type;
  } cases[] = {
      {"411d13dac2f60ea16f4479c8a44c5089", "lumeno"},
      {"411D13DAC2F60EA16F4479C8A44C5089", "lumeno"},
      {"d0b7bf09e72c80b00a4240fcab67db26", "chromell"},
      {"8869fc93cbac8583cd4c6fb8a685270b", "calorin"},
      {"89504ca4c879446fa10ef6c2da131d41", ""},  // canonical order is not the radio's
      {"411d13dac2f60ea16f4479c8a44c50", ""},    // too short
      {"411d13dac2f60ea16f4479c8a44c50zz", ""},  // not hex
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseServiceUUID(c.text), c.type);
  }
}

// Text is written in lower case but parsed in either case. A parse can fail, so its result has to
// be tested before use.
TEST(UUIDs, TextFormRoundTripsAndCharacteristicsMarkTypes) {
  EXPECT_EQ(UUIDString(LumenoUUID), "89504ca4-c879-446f-a10e-f6c2da131d41");
  EXPECT_EQ(ParseUUID("89504CA4-C879-446F-A10E-F6C2DA131D41"), LumenoUUID);
  // This text still has 36 characters and four hyphens, but the first hyphen has moved to the end.
  // Checking the length or counting the hyphens would therefore not be enough to reject it; their
  // positions matter.
  EXPECT_FALSE(ParseUUID("89504ca4c879-446f-a10e-f6c2da131d41-"));
  EXPECT_EQ(DeviceTypeOfCharacteristic(SpectralScanChar), "lumeno");
  EXPECT_EQ(DeviceTypeOfCharacteristic(ColorScanChar), "chromell");
  EXPECT_EQ(DeviceTypeOfCharacteristic(TemperatureChar), "calorin");
  // The battery characteristic marks no single device type, so the result is empty and callers
  // must handle that.
  EXPECT_FALSE(DeviceTypeOfCharacteristic(BatteryChar));
}

// Colours travel as percentages in hex, padded with a space to two places, and the checksum is the
// 16-bit negative of their sum. Blue is 10, 10 and 98, which add up to 0x76, and 0x10000 - 0x76 =
// 0xFF8A.
TEST(Led, CommandTextsAndCompletionTests) {
  EXPECT_EQ(LedOn(utils::Blue).command, "RGBON, A, A,62,FF8A$");
  EXPECT_EQ(LedOn(utils::Cyan).command, "RGBON, 4,64,64,FF34$");
  EXPECT_EQ(LedOn(utils::Purple).command, "RGBON,3B, A,48,FF73$");
  EXPECT_EQ(LedOn(utils::LedColor{0, 255, 0}).command, "RGBON, 0,64, 0,FF9C$");
  EXPECT_EQ(LedOff().command, "RGBOFF$");
  // The completion test compares the reply's name exactly, including case, so an RGBOFF reply
  // cannot complete an RGBON command.
  EXPECT_TRUE(LedOn(utils::Blue).IsResponseMatch({"RGBON"}));
  EXPECT_FALSE(LedOn(utils::Blue).IsResponseMatch({"RGBOFF"}));
  EXPECT_TRUE(LedOff().IsResponseMatch({"RGBOFF"}));
  EXPECT_FALSE(LedOff().IsResponseMatch({"rgboff"}));
  EXPECT_FALSE(LedOn(utils::Blue).LedColor);
}

// The status appears even when nothing is connected, while an empty port name or firmware version
// drops its key altogether instead of sending an empty string. The port name goes out under
// tethrin_id.
TEST(TethrinInfo, JsonLeavesOutEmptyFields) {
  EXPECT_EQ(handlers::EncodeResponse(utils::Response("GetTethrin").With(TethrinInfoOf(DisconnectedInfo()))),
            R"({"event":"GetTethrin","payload":{"status":"disconnected"}})");
  TethrinInfo info;
  info.Status = StatusConnected;
  info.PortName = "COM3";
  info.FirmwareVersion = "1A.05";
  EXPECT_EQ(handlers::EncodeResponse(utils::Response("GetTethrin").With(TethrinInfoOf(info))),
            R"({"event":"GetTethrin","payload":{"status":"connected","tethrin_id":"COM3","firwmare_version":"1A.05"}})");
}

TEST(ReplyRouter, KnowsNineteenNamesAndTheReleasingOnes) {
  // Only rows with a handler are counted. ERROR has a row without one, so the table is longer than
  // this number, and adding a handled reply means changing the count.
  const auto handled = std::count_if(ReplyKinds().begin(), ReplyKinds().end(),
                                     [](const ReplyKind& k) { return k.handler != nullptr; });
  EXPECT_EQ(handled, 19);
  // False means either a row that does not release the wire or a name with no row at all, so the
  // loop below checks separately that most of the non-releasing names exist.
  const auto releases = [](const char* name) {
    const ReplyKind* kind = FindReplyKind(name);
    return kind != nullptr && kind->releasesWire;
  };
  for (const char* name : {"BLELISTDISCOVERY", "DISCOVERED", "BLE CONNECTED", "BLE_DATA", "RSSI",
                           "BLECHARREAD", "BLECHARWRITE", "BLE DISCONNECTED"}) {
    // The assertion ends the test on a missing row, before the next line would dereference null.
    ASSERT_NE(FindReplyKind(name), nullptr) << name;
    EXPECT_NE(FindReplyKind(name)->handler, nullptr) << name;
  }
  EXPECT_EQ(FindReplyKind("ERROR")->handler, nullptr);
  // Reads and writes are answered under their own names first, but the wire stays held until BLE
  // Procedure Complete. Freeing it on BLECHARREAD or BLECHARWRITE would let the next command out
  // too early.
  for (const char* name : {"BLESTARTDISCOVERY", "BLESTOPDISCOVERY", "VER", "BLE Procedure Complete",
                           "BLE DISCONNECTED", "BLECHECKCONNECTIONS", "BLELISTCHARS", "BLECHECKRSSI",
                           "RGBON", "RGBOFF"}) {
    EXPECT_TRUE(releases(name)) << name;
  }
  for (const char* name : {"DISCOVERED", "BLEDISCONNECT", "BLECONNECT", "BLE CONNECTED", "BLE_DATA",
                           "BLELISTDISCOVERY", "BLECHARWRITE", "BLECHARREAD", "RSSI", "ble procedure complete"}) {
    EXPECT_FALSE(releases(name)) << name;
  }
}

// A test's stand-in keeps the row's rules; a name of its own frees nothing and has its checksum
// tested whole; the service's router has no stand-ins and finds the table's rows.
TEST(ReplyRouter, StandInsKeepTheRowsRules) {
  ReplyRouter router;
  EXPECT_EQ(router.Find("VER"), FindReplyKind("VER"));
  EXPECT_EQ(router.Find("Scanned"), nullptr);
  router.Register("BLECHECKCONNECTIONS", [](Device&, const Fields&) { return std::nullopt; });
  router.Register("Scanned", [](Device&, const Fields&) { return std::nullopt; });
  const ReplyKind* check = router.Find("BLECHECKCONNECTIONS");
  ASSERT_NE(check, nullptr);
  EXPECT_NE(check, FindReplyKind("BLECHECKCONNECTIONS"));
  EXPECT_TRUE(check->releasesWire);
  EXPECT_EQ(check->checksum, LineChecksum::PerEntry);
  const ReplyKind* own = router.Find("Scanned");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->name, "Scanned");
  EXPECT_FALSE(own->releasesWire);
  EXPECT_EQ(own->checksum, LineChecksum::Whole);
  EXPECT_EQ(router.Find("VER"), FindReplyKind("VER"));
}

// Each command carries the rule of the reply that ends the tethrin's work on it, and the link its
// replies name: the engine learns both from the command, not from its text.
TEST(SerialCommand, ReleaseRulesAndLinksComeWithTheCommand) {
  Characteristic c;
  c.Handle = 1;
  c.Index = 0x16;
  c.Properties = kPropertyNotify | kPropertyWrite;
  const Fields complete = {"BLE Procedure Complete"};
  // The fields are the name, the link in hex, a code, the peripheral's serial and the checksum.
  // The serial is in lower case here while the connect case uses upper case, so the match must
  // ignore case.
  const Fields link1Gone = {"BLE DISCONNECTED", "01", "0216", "aabbccddeeff", "FF00"};
  const Fields link2Gone = {"BLE DISCONNECTED", "02", "0216", "AABBCCDDEE02", "FF00"};
  const struct {
    const char* what;
    SerialCommand command;
    std::optional<std::uint8_t> link;
    // A disconnect compares the link as a number, so "1" ends it as well as "01". A connect
    // compares the serial instead, and a report too short to hold one must simply not match.
    std::vector<Fields> releasing;
    std::vector<Fields> not_releasing;
  } cases[] = {
      {"write", CharacteristicWriteCommand(c, {0x20}), 1, {complete}, {link1Gone, {"BLECHARWRITE", "01", "16"}}},
      {"read", CharacteristicReadCommand(c), 1, {complete}, {link1Gone}},
      {"disconnect", DisconnectCommand(1), 1, {link1Gone, {"BLE DISCONNECTED", "1", "0216", "X", "F"}},
       {link2Gone, complete, {"BLEDISCONNECT", "01", "FFFE"}}},
      // A connect names its peripheral by serial, and so does the report of its link.
      {"connect", Connect("AABBCCDDEEFF"), std::nullopt, {complete, link1Gone},
       {link2Gone, {"BLE DISCONNECTED", "01", "0216"}, {"BLECONNECT", "AABBCCDDEEFF", "FF00"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.command.Link, k.link);
    // An empty rule must not be called, so the test stops here if a command that needs one has
    // none.
    ASSERT_TRUE(k.command.IsRelease);
    for (const Fields& f : k.releasing) EXPECT_TRUE(k.command.IsRelease(f)) << base::goList(f);
    for (const Fields& f : k.not_releasing) EXPECT_FALSE(k.command.IsRelease(f)) << base::goList(f);
  }
  // The tethrin's own queries, listings and signal strength are ended by their answer.
  EXPECT_FALSE(TethrinVersion().IsRelease);
  EXPECT_FALSE(LedOn(utils::Blue).IsRelease);
  EXPECT_FALSE(ListCharsCommand(2).IsRelease);
  // The link is set even though there is no release rule; the two are independent, and a listing
  // or signal strength query still belongs to one link.
  EXPECT_EQ(ListCharsCommand(2).Link, 2);
  EXPECT_FALSE(SignalStrengthCommand(3).IsRelease);
  EXPECT_EQ(SignalStrengthCommand(3).Link, 3);
  EXPECT_EQ(TethrinVersion().Link, std::nullopt);
}

}  // namespace
}  // namespace bridge::usbserial
