// Peripheral records: registry lookups and removal order, characteristics from list entries, the
// record's JSON form, and the decoders of characteristic values.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "handlers/response_json.h"
#include "sim/reply_text.h"
#include "usbserial/peripheral_registry.h"
#include "usbserial/refresh.h"
#include "utils/payload.h"

namespace bridge::usbserial {
namespace {

// Exercises peripheral records directly in memory, with no port or I/O thread involved. The
// registry tests follow records through adding, lookup, replacement and removal, while the JSON
// tests fill in a record and compare the text written from it. The decoder tests hand raw
// characteristic bytes to a decoder, which stores its result in the record, and then read that
// record back. A case is set up by writing through State(), which refers to the record's live
// state, and mostly checked through Snapshot() or an accessor. The two helpers build a
// characteristic and turn a record into JSON text.
Characteristic charOf(const UUID& uuid, std::uint32_t index, std::uint32_t props = 0x0A) {
  Characteristic c;
  c.Handle = 1;
  c.Index = index;
  // The default 0x0A combines the Bluetooth read bit 0x02 and write bit 0x08, so a caller that
  // passes no properties gets a characteristic without notify or indicate.
  c.Properties = props;
  c.UUID = uuid;
  c.Serial = "AABBCCDDEEFF";
  return c;
}

std::string json(const BluetoothDevice& d) {
  json::Writer w;
  d.WriteJson(w);
  return w.take();
}

TEST(Registry, LookupIgnoresCaseAndRemovalMovesTheLastRecord) {
  PeripheralRegistry registry;
  registry.FindOrAdd(1, "aaaaaaaaaaa1");
  registry.FindOrAdd(2, "AAAAAAAAAAA2");
  registry.FindOrAdd(3, "AAAAAAAAAAA3");
  // The same serial in other case finds the record instead of adding one.
  const BluetoothDevicePtr first = registry.FindConnectedDevice("AAAAAAAAAAA1");
  // Compares pointers, so an equal but separate record would fail here.
  EXPECT_EQ(registry.FindOrAdd(1, "AaAaAaAaAaA1"), first);
  ASSERT_EQ(registry.Size(), 3u);
  // Back on another link: a fresh record for the new handle takes the old one's place.
  first->State().RSSI = -40;
  const BluetoothDevicePtr again = registry.FindOrAdd(9, "AaAaAaAaAaA1");
  EXPECT_EQ(again->ConnectionHandle(), 9);
  // The reading stored on the old record must not carry over to its replacement.
  EXPECT_NE(again->Snapshot().RSSI, -40);
  EXPECT_FALSE(registry.findConnectedDevice(1));
  ASSERT_EQ(registry.Size(), 3u);
  // Removal fills the gap with the last record: handles 9, 2, 3 become 3, 2. Adding handle 1 then
  // appends it, giving 3, 2, 1, and removing it later leaves the 3, 2 order checked below.
  registry.RemoveBluetoothDevice(9);
  registry.FindOrAdd(1, "aaaaaaaaaaa1");
  ASSERT_TRUE(registry.FindConnectedDevice("aaaaaaaaaaa2"));
  EXPECT_EQ(registry.FindConnectedDevice("aaaaaaaaaaa2")->Serial(), "AAAAAAAAAAA2");
  EXPECT_EQ(registry.findConnectedDevice(3)->Serial(), "AAAAAAAAAAA3");
  EXPECT_FALSE(registry.findConnectedDevice(4));

  const BluetoothDevicePtr held = registry.FindConnectedDevice("AAAAAAAAAAA1");
  const BluetoothDevicePtr removed = registry.RemoveBluetoothDevice(1);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->Serial(), "AAAAAAAAAAA1");
  const BluetoothDevices left = registry.List();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]->ConnectionHandle(), 3);
  EXPECT_EQ(left[1]->ConnectionHandle(), 2);
  // A record held by a task stays usable after its removal.
  held->State().RSSI = -40;
  EXPECT_EQ(held->Snapshot().RSSI, -40);

  // An unknown handle yields an empty pointer and leaves the registry as it was.
  EXPECT_FALSE(registry.RemoveBluetoothDevice(7));
  EXPECT_EQ(registry.Size(), 2u);
}

TEST(Registry, ListRemovalReturnsTheListUnchangedForAnUnknownHandle) {
  BluetoothDevices list = {std::make_shared<BluetoothDevice>(1, "A"),
                           std::make_shared<BluetoothDevice>(2, "B")};
  // This is the free function on a plain list, not the registry's method: it returns the resulting
  // list together with the removed record, which is empty when no handle matches.
  auto [same, none] = RemoveBluetoothDevice(list, 5);
  EXPECT_FALSE(none);
  EXPECT_EQ(same, list);
  // Starts again from the same two-entry list; handle 2 is its last entry, so nothing has to move
  // into the gap.
  auto [shorter, last] = RemoveBluetoothDevice(list, 2);
  ASSERT_TRUE(last);
  EXPECT_EQ(shorter.size(), 1u);
  EXPECT_EQ(shorter[0]->Serial(), "A");
}

TEST(Characteristics, FromListEntryAndTextForms) {
  const Characteristic c =
      newCharacteristic("10A", "1e", "1A", sim::HexBytes(SpectralScanChar), "aabbccddeeff");
  // The fields are parsed as hex: 0x10A keeps only 0x0A, and "1e" becomes 30.
  EXPECT_EQ(c.Handle, 0x0A);  // low 8 bits
  EXPECT_EQ(c.Index, 30u);
  EXPECT_EQ(c.Properties, 0x1Au);
  EXPECT_EQ(c.UUID, SpectralScanChar);
  EXPECT_EQ(c.Serial, "AABBCCDDEEFF");
  // Properties 0x1A is 0x10 + 0x08 + 0x02, so both the write bit and the notify bit are set.
  EXPECT_TRUE(c.HasWriteProperty());
  EXPECT_TRUE(c.IsNotifyOrIndicate());
  // The two text forms differ: the handle is lower case and padded to two digits, the index upper
  // case and unpadded, so index 10 gives "A" below.
  EXPECT_EQ(c.HandleString(), "0a");
  EXPECT_EQ(c.IndexString(), "1E");
  EXPECT_EQ(charOf(BatteryChar, 10).IndexString(), "A");

  // A short UUID gives the all-zero UUID, which matches nothing in the table.
  EXPECT_EQ(newCharacteristic("01", "2", "2", "2a19", "X").UUID, UUID{});
  // 0x20 is the indicate bit alone, which is enough for IsNotifyOrIndicate() but gives no write
  // property.
  const Characteristic notify_only = newCharacteristic("01", "2", "20", sim::HexBytes(ButtonChar), "X");
  EXPECT_FALSE(notify_only.HasWriteProperty());
  EXPECT_TRUE(notify_only.IsNotifyOrIndicate());
}

TEST(Characteristics, LookupsTakeTheFirstOfRepeats) {
  BluetoothDevice d(1, "AABBCCDDEEFF");
  {
    BluetoothDeviceState& s = d.State();
    s.Characteristics = {charOf(BatteryChar, 5, 0x02), charOf(BatteryChar, 6, 0x0A),
                         charOf(ButtonChar, 7)};
  }
  EXPECT_EQ(d.getCharacteristic(BatteryChar)->Index, 5u);
  // The argument is the characteristic's Index field, not its position in the vector: 7 finds the
  // third entry.
  EXPECT_EQ(d.getCharacteristicAt(7)->UUID, ButtonChar);
  EXPECT_FALSE(d.getCharacteristicAt(8));
  EXPECT_FALSE(d.getCharacteristic(SpectralScanChar));
}

TEST(RecordJson, KeysInOrderLumenoObjectAlwaysPresent) {
  BluetoothDevice d(0x0a, "AABBCCDDEEFF");
  {
    BluetoothDeviceState& s = d.State();
    s.DeviceType = "chromell";
    s.RSSI = -59;
    // Sense values and characteristics are set here although the expected text has no key for
    // them, so the comparison also proves that they stay out of the JSON.
    s.LumenoInfo.CalibrationSenseValues = {0.5};
    s.Characteristics = {charOf(BatteryChar, 5)};
  }
  // The whole text is compared, which pins the key order. The handle 0x0a is written as decimal
  // 10, an unset time as year 1, and a scan count of zero is left out.
  EXPECT_EQ(json(d),
            R"({"updated_at":"0001-01-01T00:00:00Z","device_type":"chromell","handle":10,)"
            R"("serial":"AABBCCDDEEFF","rssi":-59,"firmware_version":"","battery":{"voltage":0,)"
            R"("level":0,"is_charging_complete":false,"is_charging":false},)"
            R"("lumeno":{"is_calibrated":false}})");
  {
    BluetoothDeviceState& s = d.State();
    s.LumenoInfo.ScanCount = 5000;
    s.LumenoInfo.IsCalibrated = true;
  }
  EXPECT_NE(json(d).find(R"("lumeno":{"is_calibrated":true,"lifetime_scan_count":5000})"),
            std::string::npos);
}

TEST(RecordJson, RegistryArrayAndPayloadEncodeTheLiveRecord) {
  PeripheralRegistry registry;
  const BluetoothDevicePtr d = registry.FindOrAdd(2, "AABBCCDDEEFF");
  const utils::Payload payload = utils::BluetoothDevicePayload(d);
  // Set after the payload was built: the new version can only show up in the output if the payload
  // refers to the record rather than to a copy of its values.
  d->State().FirmwareVersion = "60.23";
  json::Writer w;
  handlers::WritePayload(w, payload);
  EXPECT_NE(w.take().find(R"("firmware_version":"60.23")"), std::string::npos);
  json::Writer list;
  registry.WriteJson(list);
  const std::string text = list.take();
  EXPECT_EQ(text.front(), '[');
  EXPECT_NE(text.find(R"("handle":2)"), std::string::npos);
}

// One raw battery reading with its expected result; `spectral` selects the voltage scale.
struct BatteryCase {
  std::uint32_t raw;
  bool spectral;
  double volts;
  int level;
};

TEST(Decoders, BatteryArithmetic) {
  // The scale matters for equal readings: 2200 gives 3.651 V and level 0 when spectral, but 3.545
  // V and level 8 otherwise. The 2450 row reaches the top level, 100.
  const BatteryCase cases[] = {
      {2350, true, 3.9, 33},   {2400, true, 3.983, 88}, {2450, true, 4.066, 100},
      {2300, false, 3.706, 41}, {2200, false, 3.545, 8}, {2200, true, 3.651, 0},
  };
  for (const BatteryCase& c : cases) {
    const Battery b = BatteryFromReading(c.raw, c.spectral);
    EXPECT_DOUBLE_EQ(b.Voltage, c.volts) << c.raw << " spectral " << c.spectral;
    EXPECT_EQ(b.Level, c.level) << c.raw << " spectral " << c.spectral;
  }
}

TEST(Decoders, BatteryScaleFollowsTheSpectralCharacteristicAndShortValuesChangeNothing) {
  BluetoothDevice lumeno(1, "A");
  lumeno.State().Characteristics = {charOf(SpectralScanChar, 3)};
  // The reading is little-endian: 0x092E is 2350, and the fifth byte has no effect. The spectral
  // characteristic added above selects the spectral scale.
  const std::array<std::uint8_t, 5> reading = {0x2E, 0x09, 0x00, 0x00, 0xFF};  // 2350, extra byte
  onBattery(lumeno, reading);
  EXPECT_DOUBLE_EQ(lumeno.Snapshot().Battery.Voltage, 3.9);
  EXPECT_EQ(lumeno.Snapshot().Battery.Level, 33);
  onBattery(lumeno, std::span(reading).first(3));
  EXPECT_DOUBLE_EQ(lumeno.Snapshot().Battery.Voltage, 3.9);

  BluetoothDevice plain(2, "B");
  // 0x08FC is 2300; without a spectral characteristic it converts on the other scale, to 3.706 V.
  const std::array<std::uint8_t, 4> r2300 = {0xFC, 0x08, 0x00, 0x00};
  onBattery(plain, r2300);
  EXPECT_DOUBLE_EQ(plain.Snapshot().Battery.Voltage, 3.706);
}

TEST(Decoders, ChargingTable) {
  struct Case {
    std::uint8_t b0, b1;
    bool charging, complete;
  };
  // Taking b1 as the high byte, the rows fit one rule: charging from 0x0100 up, complete above
  // 0x0100. So {0x00, 0x01} is charging only, and {0x01, 0x01} is also complete.
  const Case cases[] = {{0x00, 0x01, true, false}, {0x01, 0x01, true, true},
                        {0x00, 0x02, true, true},  {0x01, 0x00, false, false},
                        {0x00, 0x00, false, false}, {0x7F, 0xFF, true, true}};
  for (const Case& c : cases) {
    // A fresh record for each row keeps flags set by an earlier row from hiding a wrong result.
    BluetoothDevice d(1, "A");
    const std::array<std::uint8_t, 2> v = {c.b0, c.b1};
    onStatusCharging(d, v);
    EXPECT_EQ(d.Snapshot().Battery.IsCharging, c.charging) << int{c.b0} << " " << int{c.b1};
    EXPECT_EQ(d.Snapshot().Battery.IsChargeComplete, c.complete) << int{c.b0} << " " << int{c.b1};
  }
  BluetoothDevice d(1, "A");
  // The flag starts out true so that a decoder acting on the one-byte value, instead of ignoring
  // it, would be noticed.
  d.State().Battery.IsCharging = true;
  const std::array<std::uint8_t, 1> short_value = {0x00};
  onStatusCharging(d, short_value);
  EXPECT_TRUE(d.Snapshot().Battery.IsCharging);
}

TEST(Decoders, FirmwareTextAndThreshold) {
  BluetoothDevice d(1, "A");
  // Each of the first two bytes becomes two hex digits around a dot; the third byte is ignored.
  const std::array<std::uint8_t, 3> v = {0x60, 0x23, 0x99};
  onFirwmareVersion(d, v);
  EXPECT_EQ(d.FirmwareVersion(), "60.23");
  const std::array<std::uint8_t, 2> hexy = {0x6A, 0x00};
  onFirwmareVersion(d, hexy);
  EXPECT_EQ(d.FirmwareVersion(), "6A.00");
  onFirwmareVersion(d, std::span(hexy).first(1));
  EXPECT_EQ(d.FirmwareVersion(), "6A.00");

  // The text is read as a decimal number, so a version with a hex letter counts as 0, while "1E2"
  // is taken as an exponent and gives 100.
  EXPECT_GE(FirmwareNumber("60.23"), 60.23);
  EXPECT_LT(FirmwareNumber("60.22"), 60.23);
  EXPECT_EQ(FirmwareNumber("6A.00"), 0);
  EXPECT_EQ(FirmwareNumber(""), 0);
  EXPECT_EQ(FirmwareNumber("1E2"), 100);
}

TEST(Decoders, ScanCountsSenseValuesAndScans) {
  BluetoothDevice d(1, "A");
  // Two little-endian 32-bit counts: 0x1388 is the lifetime count and 0x0FA0 the count at the last
  // calibration.
  const std::array<std::uint8_t, 8> counts = {0x88, 0x13, 0, 0, 0xA0, 0x0F, 0, 0};  // 5000, 4000
  onLumenoScanCounts(d, counts);
  EXPECT_EQ(d.LumenoInfo().ScanCount, 5000u);
  EXPECT_EQ(d.LumenoInfo().LastCalibrationScanCount, 4000u);
  onLumenoScanCounts(d, std::span(counts).first(7));
  EXPECT_EQ(d.LumenoInfo().ScanCount, 5000u);

  const std::array<std::uint8_t, 5> words = {0x00, 0x00, 0xFF, 0xFF, 0x12};  // odd byte dropped
  onLumenoCalibrationSenseValues(d, words);
  // Each 16-bit word is divided by 65535 and raised by 0.2, so 0x0000 gives 0.2 and 0xFFFF gives
  // 1.2.
  EXPECT_EQ(d.LumenoInfo().CalibrationSenseValues, (std::vector<double>{0.2, 1.2}));

  // The same words decoded as a scan get no 0.2 offset, and the scan itself raises the stored
  // count from 5000 to 5001.
  const utils::Response scan = onSpectralColorScan(d, words);
  EXPECT_EQ(scan.EventName, "Scan");
  const auto* values = std::get_if<utils::SenseValuePayload>(&scan.Payload);
  // get_if returns null for another payload type, so the test has to stop here before
  // dereferencing.
  ASSERT_TRUE(values);
  EXPECT_EQ(values->SenseValues, (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(d.LumenoInfo().ScanCount, 5001u);
}

}  // namespace
}  // namespace bridge::usbserial
